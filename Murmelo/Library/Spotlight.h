#pragma once
// The library's items in the desktop search index: one item per finished record, written in
// requests of at most 50 on the serial queue "mrm.spotlight", through the admission gate so that
// late work never revives a deleted record or fills an index the user switched off.
//
// Indexes: mode named is the index "app.murmelo.library", mode default the desktop's shared index
// "default" (both Platform/Search databases under $XDG_DATA_HOME/Murmelo/Search), mode notes none.
// The mode comes from the user default "MRMSpotlightMode", read once per process.
//
// Thread contract: index, remove and removeAll may be called from any thread and only enqueue
// (remove marks its ids in the gate first); every call into the index runs on the queue, in call
// order. prepare runs on its caller's thread (the library store's queue at launch). Failures are
// logged ("spotlight: …") and never retried.
#include "MurmeloCore/Library/LibraryMeta.h"
#include "MurmeloCore/Library/SpotlightGate.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Search/SearchIndex.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::library {

class Spotlight {
public:
    struct Item {
        std::string id;
        std::string domain; // "live" or "file"
        std::string title;
        std::string description;
        std::string text; // cut to its first 300,000 characters when indexed
        std::vector<std::string> keywords;
        Date startedAt{};
        double durationSec = 0;
        std::optional<std::string> appId;     // not indexed: the thumbnail is drawn from it
        std::optional<std::string> fileType;  // not indexed: the thumbnail is drawn from it
        std::optional<std::string> thumbnail; // PNG bytes

        bool operator==(const Item&) const = default;
    };

    using Index = std::shared_ptr<platform::search::SearchIndex>;
    // Opens an index by name: "app.murmelo.library" or "default".
    using OpenIndex = std::function<Index(std::string_view name)>;
    using Log = std::function<void(std::string_view)>;

    static constexpr std::string_view namedIndex = "app.murmelo.library";
    static constexpr std::string_view defaultIndex = "default";
    static constexpr std::size_t batchSize = 50;
    static constexpr std::size_t maxText = 300'000;

    // The process's mode, from the standard user defaults at the first call.
    static SpotlightMode mode();
    // The Platform/Search databases in their standard folder.
    static OpenIndex standardIndexes();

    Spotlight(SpotlightMode mode, const OpenIndex& open, Log log);
    ~Spotlight();
    Spotlight(const Spotlight&) = delete;
    Spotlight& operator=(const Spotlight&) = delete;

    SpotlightMode indexMode() const { return mode_; }
    SpotlightGate& gate() { return gate_; }
    // An index exists for the mode and could be opened.
    bool available() const;

    void index(std::vector<Item> items, std::int64_t generation);
    void remove(const std::vector<std::string>& ids);
    void removeAll();

    // After a change of mode since the last launch: empties the indexes the old mode filled and
    // removes "spotlightIndexVersion", so that the facade indexes everything again.
    static void prepare(platform::defaults::UserDefaults& defaults, SpotlightMode current, const OpenIndex& open,
                        const Log& log);

    // The item as the index stores it.
    static platform::search::SearchableItem searchable(const Item& item);

    // What picking an item in the desktop search asks of the shell: the page's navigation to the
    // record, {"type": "navigate", "view": "history", "id": id}; none for anything but a record id.
    static std::optional<nlohmann::json> navigation(std::string_view itemId);

    // Work enqueued so far has run once this returns (tests and the quit path).
    void waitUntilIdle();

private:
    const SpotlightMode mode_;
    Index index_;
    Log log_;
    SpotlightGate gate_{true};
    // Last, so that work still queued finishes while every field above lives.
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};

} // namespace murmelo::library
