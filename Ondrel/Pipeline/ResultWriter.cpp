/*
 * Turns a transcription result into JSON, SubRip or WebVTT text and puts it in a file in the
 * writer's output folder. Each writer's write first renders the whole text in memory, then hands
 * it to writeAtomically with its own extension, so the three formats share one path for name
 * checks, disk errors and the returned URL. The two subtitle formats build their cues through the
 * shared formatting methods of ResultWriting. Failures of the system calls come back as a
 * ResultWriterError holding the call's name and error number.
 */
#include "Ondrel/Pipeline/ResultWriter.h"

#include "Ondrel/Core/TranscriptionResult.h"
#include "Platform/Foundation/Json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace ondrel {

namespace fs = std::filesystem;

namespace {

std::string callFailed(const char* call, int error) {
    return std::string(call) + " failed (" + std::to_string(error) + ")";
}

// The base name must stay a single name inside the output folder.
bool isPlainName(const std::string& name) {
    // A slash would lead the target out of the folder, and a NUL would cut the path short once it
    // is passed on through c_str().
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Percent-encodes the absolute path byte by byte, so a space (0x20) becomes "%20" and a two-byte
// UTF-8 letter becomes two escapes. Slashes stay as they are to keep the path's structure.
std::string fileURL(const fs::path& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : fs::absolute(path).lexically_normal().string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
        // strchr also matches the string's own terminator, so a zero byte would count as plain
        // without the second test.
        if (plain && c != '\0') {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// write may take fewer bytes than asked: if 6 of 10 go out, the loop sends the other 4. An
// interrupted call is repeated. On false, errno still holds the cause for the caller, and empty
// input succeeds without a call.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

// Temporary file beside the target, flushed to disk, then renamed over it: readers see either the
// old file or the whole new one.
ResultWriterOutcome writeAtomically(const std::string& folder, const std::string& baseName, std::string_view extension,
                                    std::string_view bytes) {
    if (!isPlainName(baseName)) return ResultWriterError{"Invalid file name: " + baseName};
    const std::string name = baseName + std::string(extension);
    const fs::path target = fs::path(folder) / name;
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    // O_EXCL makes open fail when the name is taken, and only that case earns another try with a
    // new suffix. The base name "talk" with ".srt" gives a name such as ".talk.srt.0012ab34.tmp".
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
        temporary = fs::path(folder) / ("." + name + "." + suffix + ".tmp");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return ResultWriterError{callFailed("open", errno) + ": " + temporary.string()};

    std::string failure;
    if (!writeAll(fd, bytes)) failure = callFailed("write", errno);
    else if (::fsync(fd) != 0) failure = callFailed("fsync", errno);
    // close comes first in the condition so the descriptor is released even after a failed write,
    // while the earlier failure keeps its place in the message.
    if (::close(fd) != 0 && failure.empty()) failure = callFailed("close", errno);
    // The target is touched only here, after write, fsync and close have all succeeded; rename
    // replaces an existing file of that name.
    if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) failure = callFailed("rename", errno);
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return ResultWriterError{failure + ": " + target.string()};
    }
    return fileURL(target);
}

} // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, std::string_view decimalMarker) const {
    // Beyond about 2^31 hours the parts no longer fit an int.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 7.0e12f) seconds = 0;
    // The limit above keeps this conversion in range: 7.0e12 / 3600 is about 1.94e9, below the
    // largest 32-bit int. For 3661.5 the parts are 1, 1, 1 and 500, giving "01:01:01.500" with a
    // full stop as marker.
    const int hours = int(seconds / 3600.0f);
    const int minutes = int(std::fmod(seconds, 3600.0f) / 60.0f);
    const int secs = int(std::fmod(seconds, 60.0f));
    const int milliseconds = int((seconds - std::floor(seconds)) * 1000.0f);
    char buffer[64];
    if (alwaysIncludeHours || hours > 0) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hours, minutes, secs);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes, secs);
    }
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%03d", milliseconds);
    return std::string(buffer) + std::string(decimalMarker) + fraction;
}

// Cue 3 from 1.5 to 2 with the text "Hi" gives "3", "00:00:01,500 --> 00:00:02,000", "Hi" and a
// blank line. formatTime is virtual, so an override also changes the cues.
std::string ResultWriting::formatSegment(int64_t index, float start, float end, std::string_view text) const {
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
           std::string(text) + "\n\n";
}

// Each time decides for itself whether to show hours: 3599 to 3601 gives "59:59.000 -->
// 01:00:01.000".
std::string ResultWriting::formatTiming(float start, float end, std::string_view text) const {
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + std::string(text) + "\n\n";
}

std::string WriteJSON::render(const TranscriptionResult& result) const {
    platform::foundation::OrderedJson json = result;
    return platform::foundation::dumpJson(json, 2);
}

// Rendering ends before the disk is touched, so a result that cannot be converted leaves an
// existing file as it was.
ResultWriterOutcome WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                                     const std::optional<std::map<std::string, std::any>>& /*options*/) {
    std::string text;
    try {
        text = render(result);
    } catch (const std::exception& error) {
        return ResultWriterError{error.what()};
    }
    return writeAtomically(outputDir_, file, ".json", text);
}

std::string WriteSRT::render(const TranscriptionResult& result) const {
    std::string text;
    // Numbering runs on across segments: one with two words followed by one without words gives
    // cues 1, 2 and 3.
    int64_t index = 1;
    for (const auto& segment : result.segments.get()) {
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) text += formatSegment(index++, word.start, word.end, word.word);
        } else {
            text += formatSegment(index++, segment.start, segment.end, segment.text);
        }
    }
    return text;
}

ResultWriterOutcome WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                                    const std::optional<std::map<std::string, std::any>>& /*options*/) {
    return writeAtomically(outputDir_, file, ".srt", render(result));
}

std::string WriteVTT::render(const TranscriptionResult& result) const {
    // The header is there even when the result has no segments.
    std::string text = "WEBVTT\n\n";
    for (const auto& segment : result.segments.get()) {
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) text += formatTiming(word.start, word.end, word.word);
        } else {
            text += formatTiming(segment.start, segment.end, segment.text);
        }
    }
    return text;
}

ResultWriterOutcome WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                                    const std::optional<std::map<std::string, std::any>>& /*options*/) {
    return writeAtomically(outputDir_, file, ".vtt", render(result));
}

} // namespace ondrel
