#pragma once
// Whether a drag over a view is the view's own (files, handed to the drop callback, never seen by the
// page) or the page's (text, links, anything without a file, and every drag while no callback is set).
//
// GTK tells a drop target a drag's data only when asked, so a drag that offers "text/uri-list" is
// probed once: `motion` answers `probe`, the caller asks for the data and passes it to `probed`.
// GTK also sends "leave" before "drop", so `left` keeps a drag of the view's own for the drop that may
// follow; a motion after it starts afresh (GTK may hand a new drag the old one's address).
// Pure; one per view, main thread. Drags are told apart by an opaque id (the drag context's address).
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace platform::web {

class FileDrag {
public:
    enum class Motion {
        page,  // let the web view handle it
        probe, // ask for the data, show no action meanwhile
        wait,  // a probe is under way: no action yet
        copy,  // the view's own: show "copy"
    };
    enum class Drop {
        page,  // the web view's drop
        fetch, // the view's own: ask for the data and pass it to `dropped`
    };

    Motion motion(std::uintptr_t drag, bool offersUriList, bool haveCallback);
    Motion probed(std::uintptr_t drag, std::string_view uriList);
    void left(std::uintptr_t drag);
    Drop drop(std::uintptr_t drag);
    // The files of a drop of the view's own, in the drag's order; empty: the drop failed.
    std::vector<std::filesystem::path> dropped(std::uintptr_t drag, std::string_view uriList);
    // Whether the data now arriving for this drag belongs to a probe or drop of the view's own.
    bool expectsData(std::uintptr_t drag) const;
    bool isProbing(std::uintptr_t drag) const { return drag == drag_ && state_ == State::probing; }
    bool isOwn(std::uintptr_t drag) const { return drag == drag_ && state_ == State::own; }

    // The local files of a "text/uri-list" text (lines; "#" comments; only "file:" addresses).
    static std::vector<std::filesystem::path> files(std::string_view uriList);

private:
    enum class State { none, page, probing, own, ownLeft, dropping };
    void start(std::uintptr_t drag);

    std::uintptr_t drag_ = 0;
    State state_ = State::none;
};

} // namespace platform::web
