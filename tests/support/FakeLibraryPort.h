/*
 * Runs library commands against public maps and fields that the test fills. Methods that take a
 * done callback call it before they return, so a test can check the result without waiting.
 * Changes made by one call show in the next: a renamed record keeps its new title and a deleted
 * one is gone. Nothing is locked, so calls and checks must not overlap across threads.
 */
#pragma once
// The library as the bridge's commands see it, in memory: every call is recorded as a line ("list
// q=<query> 0 50", "get <id>", ...) and answered at once from what the test put in.
#include "Murmelo/Bridge/LibraryCommands.h"

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class FakeLibraryPort final : public murmelo::LibraryPort {
public:
    void setOnEvent(std::function<void(const nlohmann::json&)> callback) override { onEvent = std::move(callback); }
    void checkFolder() override { calls.push_back("checkFolder"); }
    void list(const std::optional<std::string>& query, int64_t offset, int64_t limit, Done<Page> done) override {
        // The query and range only go into the recorded line; the same prepared page is answered
        // whatever they are.
        calls.push_back("list q=" + query.value_or("<none>") + " " + std::to_string(offset) + " " + std::to_string(limit));
        done(page);
    }
    void record(const std::string& id, Done<std::optional<Found>> done) override {
        calls.push_back("get " + id);
        auto it = records.find(id);
        done(it == records.end() ? std::nullopt : std::optional<Found>(it->second));
    }
    void rename(const std::string& id, const std::string& title, Done<std::optional<murmelo::LibraryMeta>> done) override {
        calls.push_back("rename " + id + " " + title);
        auto it = records.find(id);
        // The call is recorded even when the id is unknown, and no record is created for it.
        if (it == records.end()) return done(std::nullopt);
        it->second.meta.title = title;
        done(it->second.meta);
    }
    void remove(const std::string& id, Done<bool> done) override {
        calls.push_back("delete " + id);
        // erase() returns how many entries went, so deleting the same id twice answers true and
        // then false.
        done(records.erase(id) > 0);
    }
    void deleteAll(Done<int64_t> done) override {
        calls.push_back("deleteAll");
        // The count is taken before clearing, since the answer is how many records were removed.
        auto n = int64_t(records.size());
        records.clear();
        done(n);
    }
    void purgeCount(int keepDays, Done<int64_t> done) override {
        calls.push_back("purgeCount " + std::to_string(keepDays));
        // Two fixed answers let a test tell whether 30 or another number of days arrived; the
        // records are not looked at.
        done(keepDays == 30 ? 4 : 1);
    }
    void exportRecord(const std::string& id, Format format, Done<std::optional<std::string>> done) override {
        calls.push_back(std::string("export ") + id + (format == Format::md ? " md" : " txt"));
        if (!records.contains(id)) return done(std::nullopt);
        done(std::string(format == Format::md ? "# markdown" : "plain"));
    }
    void revealNote(const std::optional<std::string>& id) override { calls.push_back("reveal " + id.value_or("<none>")); }
    std::optional<Folder> chooseFolder(const std::function<void(bool)>& hidePopover) override {
        calls.push_back("chooseFolder");
        // Both calls happen before the return, true first, so a test can check that the popover is
        // hidden and then restored. The callback must not be empty, or calling it throws.
        hidePopover(true);
        hidePopover(false);
        // Only the answer is given; folder stays as it was, so folderAndCount() does not follow
        // the choice.
        return chosen;
    }
    Folder resetFolder() override {
        calls.push_back("resetFolder");
        folder = Folder{};
        return folder;
    }
    std::pair<Folder, size_t> folderAndCount() override { return {folder, records.size()}; }
    bool spotlightAvailable() override { return spotlight; }
    void notes(const std::string& id, Done<std::optional<murmelo::JSONValue>> done) override {
        calls.push_back("notes " + id);
        auto it = storedNotes.find(id);
        done(it == storedNotes.end() ? std::nullopt : std::optional<murmelo::JSONValue>(it->second));
    }
    void setNotes(const std::string& id, const std::optional<murmelo::JSONValue>& notes) override {
        calls.push_back("setNotes " + id);
        if (notes) storedNotes[id] = *notes;
    }
    std::optional<std::string> liveApp(const std::string& recordId) override {
        // Just the record named in liveRecord gets the app; other ids get nullopt.
        return recordId == liveRecord ? liveAppId : std::nullopt;
    }

    // Calls that reached the library, beside the snapshot's reads.
    std::vector<std::string> calls;
    // Kept so that the test can raise library events itself.
    std::function<void(const nlohmann::json&)> onEvent;
    Page page;
    std::map<std::string, Found> records;
    std::map<std::string, murmelo::JSONValue> storedNotes;
    Folder folder;
    std::optional<Folder> chosen;
    bool spotlight = true;
    std::string liveRecord;
    std::optional<std::string> liveAppId;
};

} // namespace testsupport
