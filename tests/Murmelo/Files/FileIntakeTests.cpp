/*
 * Checks how a file is fingerprinted and how intake accepts or refuses it, using real files
 * written to scratch folders. The fingerprint tests write bytes, pin the modification time and
 * compare the digest read from disk with one computed in memory, or with the digest before a
 * change. The media tests share one folder that is filled once for the suite by ffmpeg and the
 * audio helpers, and each test adds its own links, pipes and folders under names of its own.
 * Refusals arrive as exceptions, which errorOf turns into codes so that a table can compare them.
 */
#include "Murmelo/Files/FileIntake.h"

#include "MurmeloCore/Files/FileFingerprint.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/time.h>

namespace murmelo {
namespace {

namespace fs = std::filesystem;
namespace ts = testsupport::audio;

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// bytes are written out before a following setMtime, and no late flush moves the time again.
void writeBytes(const std::string& path, size_t size, char fill = 'x') {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// The time is part of the fingerprint, so a test pins it after every write. A failed assertion
// here leaves only this helper; the calling test goes on.
void setMtime(const std::string& path, long sec, long usec) {
    timeval times[2] = {{sec, usec}, {sec, usec}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Gives the error code of a refusal, or "accepted" when inspect returns normally, so a file that
// wrongly passes shows up as a plain mismatch.
std::string errorOf(const std::string& path) {
    try {
        FileIntake::inspect(path);
    } catch (...) {
        return FileIntake::reportedError(std::current_exception()).errorCode();
    }
    return "accepted";
}

TEST(FileFingerprintRead, EdgeSizesAndWhatChangesTheFingerprint) {
    auto dir = ts::scratchFolder("fingerprint-edges");
    // Each size's digest must equal the arithmetic over exactly the bytes of its ranges.
    for (std::int64_t size : {0, 1, 65'535, 65'536, 65'537, 131'071, 131'072, 131'073, 300'000}) {
        std::string path = dir + "/f" + std::to_string(size);
        std::string bytes(static_cast<size_t>(size), '\0');
        // 131 and 251 have no common factor, so the pattern (0, 131, 11, ...) repeats only after
        // 251 bytes. A range that is off by one byte therefore yields different bytes and a
        // different digest.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
        std::ofstream(path, std::ios::binary) << bytes;
        // -100 s plus 250,000 µs is -99.75 s, the -99,750 ms expected below. Dropping the fraction
        // or giving it the sign of the seconds would change the result.
        setMtime(path, -100, 250'000); // before 1970
        // Both ranges are half open, first included and second not, hence the lengths as
        // differences below. The sizes around 65,536 and 131,072 test where one block and two
        // blocks are just filled.
        auto [head, tail] = FileFingerprint::ranges(size);
        auto expected = fileFingerprint("f" + std::to_string(size), size, -99'750,
                                        std::string_view(bytes).substr(head.first, head.second - head.first),
                                        std::string_view(bytes).substr(tail.first, tail.second - tail.first));
        EXPECT_EQ(fileFingerprint(path), expected) << size;
    }

    // The middle byte of a large file is not read; a byte at the edge is.
    std::string big = dir + "/big";
    // One byte more than twice 65,536, so exactly one byte, at offset 65,536, lies between the
    // head and the tail.
    writeBytes(big, 131'073);
    setMtime(big, 1'700'000'000, 0);
    auto before = fileFingerprint(big);
    {
        // Opening for both reading and writing keeps the content, so put overwrites a single byte
        // and the size stays the same.
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(65'536);
        f.put('y');
    }
    // The write moved the modification time. Without setting it back, the digest would differ for
    // that reason and say nothing about the byte.
    setMtime(big, 1'700'000'000, 0);
    EXPECT_EQ(fileFingerprint(big), before);
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        // The first byte of the tail: 131,073 - 65,536 = 65,537.
        f.seekp(65'537);
        f.put('y');
    }
    setMtime(big, 1'700'000'000, 0);
    EXPECT_NE(fileFingerprint(big), before);

    // Touching, renaming and appending change it; moving under the same name and time does not.
    std::string a = dir + "/a.wav";
    writeBytes(a, 1000);
    setMtime(a, 1'600'000'000, 0);
    auto fa = fileFingerprint(a);
    // regex_match has to cover the whole string: 32 lowercase hex digits and nothing else.
    EXPECT_TRUE(std::regex_match(fa, std::regex("[0-9a-f]{32}")));
    fs::create_directory(dir + "/sub");
    fs::rename(a, dir + "/sub/a.wav");
    EXPECT_EQ(fileFingerprint(dir + "/sub/a.wav"), fa);
    // The second argument stands in for the file's own name, so the effect of a rename is seen
    // without renaming.
    EXPECT_NE(fileFingerprint(dir + "/sub/a.wav", std::string("b.wav")), fa);
    // 1000 µs is one millisecond, the unit in which the time enters the digest.
    setMtime(dir + "/sub/a.wav", 1'600'000'000, 1000);
    EXPECT_NE(fileFingerprint(dir + "/sub/a.wav"), fa);
}

TEST(FileFingerprintRead, OnlyRegularFiles) {
    auto dir = ts::scratchFolder("fingerprint-kinds");
    writeBytes(dir + "/real", 10);
    fs::create_symlink(dir + "/real", dir + "/link");
    // Opening a pipe for reading normally waits for a writer, and none comes here, so the refusal
    // has to happen without such a wait.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    EXPECT_THROW(fileFingerprint(dir + "/link"), FileFingerprint::Failure);
    EXPECT_THROW(fileFingerprint(dir), FileFingerprint::Failure);
    EXPECT_THROW(fileFingerprint(dir + "/fifo"), FileFingerprint::Failure); // and does not block
    EXPECT_THROW(fileFingerprint("/dev/null"), FileFingerprint::Failure);
    // On Linux this entry calls itself a regular file but reports size 0 although it has content,
    // so the file type alone would not rule it out.
    EXPECT_THROW(fileFingerprint("/proc/version"), FileFingerprint::Failure);
    // A path that does not exist is expected as a system error, which keeps the system's reason,
    // and not as a refusal of the kind of item.
    EXPECT_THROW(fileFingerprint(dir + "/missing"), std::system_error);
}

// The media is made once, before the first test, because running ffmpeg for each test would be
// slow. The folder is static and shared, so a test that adds an item must pick a name no other
// test uses.
class FileIntakeMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = ts::scratchFolder("intake");
        ts::writeWav(dir + "/tone.wav", ts::sine(440, 1.5, 16000), 16000, 1);
        // 7,840 samples at 16,000 per second, just under the 8,000 of half.wav. The pair sits on
        // either side of the shortest length accepted, and 0.5 s itself still passes.
        ts::writeWav(dir + "/short.wav", ts::sine(440, 0.49, 16000), 16000, 1);
        ts::writeWav(dir + "/half.wav", ts::sine(440, 0.5, 16000), 16000, 1);
        ts::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x64:r=25:d=2 -c:v mpeg4 " + ts::quoted(dir + "/silent.mp4"));
        ts::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x64:r=25:d=2 -i " + ts::quoted(dir + "/tone.wav") +
                " -c:v mpeg4 -c:a aac -shortest " + ts::quoted(dir + "/clip.mp4"));
        // Two sound tracks, 1.5 s and 0.5 s long. The accepted duration is expected to be that of
        // the first.
        ts::run("ffmpeg -v error -y -i " + ts::quoted(dir + "/tone.wav") + " -i " + ts::quoted(dir + "/half.wav") +
                " -map 0:a -map 1:a -c:a aac " + ts::quoted(dir + "/two.m4a"));
        ts::run("ffmpeg -v error -y -i " + ts::quoted(dir + "/tone.wav") + " -c:a aac " + ts::quoted(dir + "/whole.m4a"));
        auto whole = fs::file_size(dir + "/whole.m4a");
        fs::copy_file(dir + "/whole.m4a", dir + "/cut.m4a");
        fs::resize_file(dir + "/cut.m4a", whole / 2); // the index sits at the end: it is lost
        // Variable bit rate without the header that states its length: FFmpeg would guess from the bit rate.
        ts::run("ffmpeg -v error -y -f lavfi -i sine=f=440:d=20 -c:a libmp3lame -q:a 5 -write_xing 0 " +
                ts::quoted(dir + "/vbr.mp3"));
        ts::run("ffmpeg -v error -y -i " + ts::quoted(dir + "/tone.wav") +
                " -c:a aac -encryption_scheme cenc-aes-ctr -encryption_key 76a6c65c5ea762046bd749a2e632ccbb"
                " -encryption_kid a7e61c373e219033c21091fa607bf3b8 " + ts::quoted(dir + "/locked.m4a"));
        // The name promises a sound and the content is text, so the quick check passes this file
        // and the full inspection refuses it.
        std::ofstream(dir + "/notes.mp3") << "just some text, not a sound\n";
        std::ofstream(dir + "/empty.wav");
    }
    static std::string dir;
};
std::string FileIntakeMedia::dir;

TEST_F(FileIntakeMedia, AcceptedFiles) {
    auto tone = FileIntake::inspect(dir + "/tone.wav");
    EXPECT_EQ(tone.name, "tone.wav");
    EXPECT_EQ(tone.ext, "WAV");
    EXPECT_EQ(tone.url, dir + "/tone.wav");
    EXPECT_EQ(tone.bytes, static_cast<std::int64_t>(fs::file_size(dir + "/tone.wav")));
    EXPECT_NEAR(tone.durationSec, 1.5, 0.01);
    EXPECT_FALSE(tone.video);
    EXPECT_EQ(tone.fingerprint, fileFingerprint(dir + "/tone.wav"));

    EXPECT_TRUE(FileIntake::inspect(dir + "/clip.mp4").video);
    EXPECT_NEAR(FileIntake::inspect(dir + "/two.m4a").durationSec, 1.5, 0.1);
    EXPECT_NEAR(FileIntake::inspect(dir + "/half.wav").durationSec, 0.5, 1e-9);
    EXPECT_NEAR(FileIntake::inspect(dir + "/vbr.mp3").durationSec, 20, 0.1);
    // A file:// URI is taken as its path.
    EXPECT_EQ(FileIntake::inspect("file://" + dir + "/tone.wav"), tone);

    // A link is taken as the file it points to, so both meet the same record.
    fs::create_symlink(dir + "/tone.wav", dir + "/link.wav");
    EXPECT_EQ(FileIntake::inspect(dir + "/link.wav"), tone);
}

TEST_F(FileIntakeMedia, RefusedFiles) {
    // These items carry a supported extension, so the name alone cannot be what gets them refused.
    ASSERT_EQ(::mkfifo((dir + "/pipe.wav").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder.wav");
    fs::create_symlink(dir + "/folder.wav", dir + "/dirlink.wav");
    // Reading this device never reaches an end, so the link has to be refused by what it points
    // to.
    fs::create_symlink("/dev/zero", dir + "/devlink.wav");
    struct Case {
        std::string path, code;
    };
    // Three codes tell what is wrong with the content: no sound track, protected, too short.
    // Content that cannot be read as media is unsupported, while a missing item or one that is not
    // a regular file is unreadable, whatever its name says.
    for (const auto& c : {Case{"silent.mp4", "file-no-audio"}, Case{"locked.m4a", "file-protected"}, Case{"short.wav", "file-too-short"},
                          Case{"notes.mp3", "file-unsupported"}, Case{"empty.wav", "file-unsupported"},
                          Case{"cut.m4a", "file-unsupported"}, Case{"pipe.wav", "file-unreadable"},
                          Case{"folder.wav", "file-unreadable"}, Case{"dirlink.wav", "file-unreadable"},
                          Case{"devlink.wav", "file-unreadable"}, Case{"missing.wav", "file-unreadable"}})
        EXPECT_EQ(errorOf(dir + "/" + c.path), c.code) << c.path;
    EXPECT_EQ(errorOf("https://example.com/a.mp3"), "file-unsupported");
    EXPECT_EQ(errorOf("/proc/self/status"), "file-unreadable");

    // The quick check goes by the name and the kind of item only.
    auto verdict = FileIntake::quickCheck({dir + "/notes.mp3", dir + "/pipe.wav", "file://" + dir + "/tone.wav",
                                           dir + "/folder.wav", "https://example.com/a.mp3", dir + "/clip.mp4",
                                           dir + "/missing.wav"});
    EXPECT_EQ(verdict.supported,
              (std::vector<std::string>{dir + "/notes.mp3", dir + "/tone.wav", dir + "/clip.mp4"}));
    EXPECT_EQ(verdict.unsupported, (std::vector<std::string>{dir + "/pipe.wav", dir + "/folder.wav",
                                                             "https://example.com/a.mp3", dir + "/missing.wav"}));
    EXPECT_TRUE(FileIntake::quickCheck({}).supported.empty());
    EXPECT_FALSE(FileIntake::needsDownload(dir + "/tone.wav"));
}

} // namespace
} // namespace murmelo
