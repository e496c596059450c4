#pragma once
// Every text automation shows or returns, in English or Russian (the caller passes the interface
// language): the hints under the tray icon, the names of the Shortcuts sender and of the whole
// system's sound, and a record's rows as the text a copy puts on the clipboard.
#include "MurmeloCore/Automation/URLCommand.h"
#include "MurmeloCore/Library/MarkdownNote.h"
#include "MurmeloCore/Shared/StoredRow.h"

#include <string>
#include <vector>

namespace murmelo {

struct AutomationText {
    struct Hint {
        enum class Kind {
            started,      // app, sender
            waiting,      // app
            gaveUp,       // app
            alreadySame,  // app
            alreadyOther, // app
            cantFind,     // query (in `app`)
            stoppedSaved,
            stopped,
            stoppedCopied,
            copied,
            nothingToCopy,
        };
        Kind kind = Kind::stopped;
        std::string app; // the application, or the query of cantFind
        std::string sender;

        static Hint started(std::string app, std::string sender) { return {Kind::started, std::move(app), std::move(sender)}; }
        static Hint waiting(std::string app) { return {Kind::waiting, std::move(app), {}}; }
        static Hint gaveUp(std::string app) { return {Kind::gaveUp, std::move(app), {}}; }
        static Hint alreadySame(std::string app) { return {Kind::alreadySame, std::move(app), {}}; }
        static Hint alreadyOther(std::string app) { return {Kind::alreadyOther, std::move(app), {}}; }
        static Hint cantFind(std::string query) { return {Kind::cantFind, std::move(query), {}}; }
        static Hint of(Kind kind) { return {kind, {}, {}}; }
        friend bool operator==(const Hint&, const Hint&) = default;
    };

    static std::string hint(const Hint& hint, bool russian);
    // "Shortcuts" / "Быстрые команды".
    static std::string shortcuts(bool russian);
    // "All system sound" / "Весь звук системы".
    static std::string systemSound(bool russian);
    // Plain: paragraphs joined by a blank line. Stamps: one "[mm:ss] " line per paragraph, with the
    // me/others label when the rows hold both sources.
    static std::string transcript(const std::vector<StoredRow>& rows, CopyFormat format, const NoteLabels& labels);
};

} // namespace murmelo
