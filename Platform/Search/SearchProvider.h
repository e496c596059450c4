#pragma once
// The index as the desktop's search sees it: GNOME Shell's search-provider interface
// (org.gnome.Shell.SearchProvider2) exported on the program's D-Bus connection. The shell asks for
// the items that match the user's words and their titles, and says which one the user picked.
// The file share/gnome-shell/search-providers/<app id>.search-provider.ini names the object.
//
// Thread contract: made, used and dropped on the thread whose main context was the default when it
// was made; every method call and handler runs there.
#include "Platform/Search/SearchIndex.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace platform::search {

class SearchProvider {
public:
    static constexpr std::size_t maxResults = 20;

    struct Handlers {
        // The index to search; none or unavailable: nothing is found.
        std::function<std::shared_ptr<SearchIndex>()> index;
        // The user picked the item with this id.
        std::function<void(const std::string& id)> activate;
        // The user asked to see the search in the program itself.
        std::function<void(const std::vector<std::string>& terms)> launchSearch;
    };

    // Exports the interface at `objectPath`; none (and `error` set) when the connection refuses it.
    static std::unique_ptr<SearchProvider> exportOn(GDBusConnection* connection, const std::string& objectPath,
                                                    Handlers handlers, std::string* error = nullptr);
    // Unexports; no handler runs once it has returned.
    ~SearchProvider();
    SearchProvider(const SearchProvider&) = delete;
    SearchProvider& operator=(const SearchProvider&) = delete;

    // The ids that match every term, best first, at most maxResults.
    std::vector<std::string> results(const std::vector<std::string>& terms) const;

private:
    struct State;
    explicit SearchProvider(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform::search
