/*
 * Splits a file name into a display name and a short type label, and lists the formats to name to
 * the user. Both name functions trim white space first and then look for the last dot, so they
 * agree on where the extension begins.
 */
#include "MurmeloCore/Files/FileNames.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace murmelo {

namespace {

bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85; }

// Trims Unicode white space and newlines at both ends of UTF-8 text.
std::string_view trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t i = begin;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Malformed UTF-8 gives a negative c and ends the trimming, so broken bytes stay in the
        // text.
        if (c < 0 || !isSpace(c)) break;
        begin = i;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(s, begin, i, c);
        if (c < 0 || !isSpace(c)) break;
        end = i;
    }
    // The result points into the caller's text and is valid only as long as that is.
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

} // namespace

namespace FileNames {

std::string baseName(std::string_view name) {
    auto t = trimmed(name);
    auto dot = t.rfind('.');
    // "talk.final.mp3" gives "talk.final", while ".env" stays whole.
    if (dot != std::string_view::npos && dot != 0) return std::string(t.substr(0, dot));
    return std::string(t);
}

std::string typeLabel(std::string_view name) {
    auto t = trimmed(name);
    auto dot = t.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    // Four characters (code points here), upper-cased as a whole.
    icu::UnicodeString ext = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data() + dot + 1, static_cast<int32_t>(t.size() - dot - 1)));
    // Counts code points, so a surrogate pair is not split; a shorter extension is taken whole.
    int32_t cut = ext.moveIndex32(0, 4);
    icu::UnicodeString head(ext, 0, cut);
    // The root locale keeps the label independent of the system language. Upper-casing can
    // lengthen the text, as "ß" becomes "SS".
    head.toUpper(icu::Locale::getRoot());
    std::string out;
    head.toUTF8String(out);
    return out;
}

} // namespace FileNames

namespace FileFormats {

std::vector<std::string> promised() {
    std::vector<std::string> labels{"MP3", "M4A", "WAV", "AIFF"};
    if (readsFLAC) labels.push_back("FLAC");
    labels.insert(labels.end(), {"MP4", "MOV"});
    return labels;
}

bool refusedByName(std::string_view) { return false; }

} // namespace FileFormats

} // namespace murmelo
