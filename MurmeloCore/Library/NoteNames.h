#pragma once
// File names of Markdown notes (start minute, a title safe for any file system, ".md"), their
// numbered variants, and the short label of a notes folder for the page.
#include "MurmeloCore/Library/LocalTime.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct NoteNames {
    // The most UTF-16 units of title text a note name carries.
    static constexpr int maxTitle = 120;
    // What a file system takes as one name, in UTF-8 bytes.
    static constexpr std::size_t maxNameBytes = 255;

    // "2024-03-05 09-07 Weekly sync.md"; the safe title is cut further, at a character boundary,
    // where the name would pass maxNameBytes. Every note name, renamed ones included, is made here.
    static std::string noteFileName(std::string_view title, Date startedAt, const TimeZone& timeZone);
    // "yyyy-MM-dd HH-mm" of the local minute.
    static std::string stamp(Date date, const TimeZone& timeZone);
    // The title without path and markup characters or controls, spaces collapsed, cut to whole
    // characters; "transcript" when nothing is left. Never holds "/" or NUL.
    static std::string safeTitle(std::string_view title);
    // The name when free, else "stem 2.ext", "stem 3.ext", … (the stem cut when the number would
    // take the name beyond maxNameBytes).
    static std::string unique(std::string_view name, const std::function<bool(const std::string&)>& taken);
    // The base itself or one of unique's numbered forms of it.
    static bool isVariant(std::string_view name, std::string_view base);
    // "Documents › Notes", "iCloud Drive › Journal › 2024", "USB › Notes", …
    static std::string friendlyPath(const std::filesystem::path& folder, const std::filesystem::path& home,
                                    const std::optional<std::string>& volumeName);
    // Some folder on the path is a Trash (".Trash", ".Trashes", ".Trash-<uid>", ~/.local/share/Trash).
    static bool isInTrash(const std::filesystem::path& folder);
};

} // namespace murmelo
