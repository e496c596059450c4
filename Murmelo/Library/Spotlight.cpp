/*
 * Feeds library items to a desktop search index and takes them out again. The mode picks one index
 * or none at construction; index and removal calls then become jobs on one serial queue, so a
 * deletion runs after the writes enqueued before it. The gate is consulted inside the index job,
 * which lets a removal made meanwhile still hold items back. When the mode changes between
 * launches, prepare empties what the old mode left.
 */
#include "Murmelo/Library/Spotlight.h"

#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/Defaults.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/TextBoundaries.h"

#include <unordered_set>

namespace murmelo::library {

namespace {

// The first `limit` user-perceived characters of the text.
std::string firstCharacters(const std::string& text, std::size_t limit) {
    // Each character takes at least one byte: a text of no more bytes than the limit fits.
    if (text.size() <= limit) return text;
    const auto bounds = platform::foundation::graphemeBoundaries(text);
    // The offsets count both ends of the text, so n characters give n + 1 entries. With limit 3,
    // "abcde" gives 0 to 5, six entries against 4, and is cut at bounds[3] = 3 to "abc".
    if (bounds.size() <= limit + 1) return text;
    return text.substr(0, bounds[limit]);
}

} // namespace

SpotlightMode Spotlight::mode() {
    static const SpotlightMode mode = spotlightMode(Defaults::standard().string("MRMSpotlightMode"));
    return mode;
}

Spotlight::OpenIndex Spotlight::standardIndexes() {
    return [](std::string_view name) { return platform::search::openSqliteIndex(platform::search::standardFolder(), name); };
}

Spotlight::Spotlight(SpotlightMode mode, const OpenIndex& open, Log log)
    : mode_(mode), log_(log ? std::move(log) : Log([](std::string_view line) { mrmLog(line); })),
      queue_(std::make_unique<platform::dispatch::SerialQueue>("mrm.spotlight")) {
    // In any other mode index_ stays null, and index, remove and removeAll then enqueue nothing.
    if (mode == SpotlightMode::named) index_ = open(namedIndex);
    if (mode == SpotlightMode::defaultIndex) index_ = open(defaultIndex);
}

Spotlight::~Spotlight() = default;

bool Spotlight::available() const { return index_ && index_->available(); }

void Spotlight::index(std::vector<Item> items, std::int64_t generation) {
    if (!index_ || items.empty()) return;
    queue_->async([this, items = std::move(items), generation] {
        std::vector<std::string> ids;
        for (const auto& item : items) ids.push_back(item.id);
        // Admission is decided when the job runs, with the generation the caller passed at enqueue
        // time, so changes to the gate in between count.
        const auto admitted = gate_.admit(ids, generation);
        const std::unordered_set<std::string> keep(admitted.begin(), admitted.end());
        std::vector<platform::search::SearchableItem> batch;
        // Sends what has gathered and empties the batch even on failure, so one failed request
        // doesn't stop the next.
        auto submit = [&] {
            if (batch.empty()) return;
            if (auto error = index_->indexItems(batch)) log_("spotlight: index failed " + *error);
            batch.clear();
        };
        for (const auto& item : items) {
            if (!keep.contains(item.id)) continue;
            batch.push_back(searchable(item));
            if (batch.size() == batchSize) submit();
        }
        // Sends the remainder: 120 admitted items go out as 50, 50 and 20. With exactly 100 the
        // batch is already empty and no third request is made.
        submit();
    });
}

void Spotlight::remove(const std::vector<std::string>& ids) {
    // Marked before enqueuing, and even without an index, so that an index job still waiting in
    // the queue finds the ids removed.
    gate_.removed(ids);
    if (!index_ || ids.empty()) return;
    queue_->async([this, ids] {
        if (auto error = index_->deleteItems(ids)) log_("spotlight: remove failed " + *error);
    });
}

void Spotlight::removeAll() {
    if (!index_) return;
    queue_->async([this] {
        if (auto error = index_->deleteAll()) log_("spotlight: remove all failed " + *error);
    });
}

void Spotlight::prepare(platform::defaults::UserDefaults& defaults, SpotlightMode current, const OpenIndex& open,
                        const Log& log) {
    // Read before the next line overwrites it, since the cleanup compares the old mode with the
    // new.
    const auto previous = defaults.string("spotlightIndexMode");
    defaults.set("spotlightIndexMode", std::string(rawValue(current)));
    const auto cleanup = spotlightCleanup(previous, current);
    if (!cleanup.changed) return;
    if (log) log("spotlight: mode " + *previous + " \u2192 " + std::string(rawValue(current)) + ", emptying the other indexes");
    if (cleanup.emptyNamed)
        if (auto index = open(namedIndex)) index->deleteAll();
    if (cleanup.emptyDefault)
        if (auto index = open(defaultIndex)) index->deleteAll();
    defaults.remove("spotlightIndexVersion");
}

platform::search::SearchableItem Spotlight::searchable(const Item& item) {
    platform::search::SearchableItem s;
    s.id = item.id;
    s.domain = item.domain;
    s.title = item.title;
    s.displayName = item.title;
    s.contentDescription = item.description;
    s.textContent = firstCharacters(item.text, maxText);
    s.keywords = item.keywords;
    s.contentCreationDate = item.startedAt;
    s.duration = item.durationSec;
    s.thumbnailData = item.thumbnail;
    return s;
}

std::optional<nlohmann::json> Spotlight::navigation(std::string_view itemId) {
    if (!LibraryMeta::isValidID(itemId)) return std::nullopt;
    return nlohmann::json{{"type", "navigate"}, {"view", "history"}, {"id", itemId}};
}

void Spotlight::waitUntilIdle() {
    queue_->sync([] {});
}

} // namespace murmelo::library
