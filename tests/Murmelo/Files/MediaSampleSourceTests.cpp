// A media file's audio as 16 kHz mono blocks from any position: formats and rates, resuming in
// line with a read from the start (MP3's encoder delay included), files without audio, and stop.
#include "Murmelo/Files/MediaSampleSource.h"

#include "MurmeloCore/Files/FileJob.h"
#include "Platform/Media/MediaFile.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace murmelo;
namespace ts = testsupport::audio;

namespace {

// Drains the source until next() returns an empty optional. The block count is added to the
// caller's variable, not reset, so the caller has to start it at zero.
std::vector<float> readAll(MediaSampleSource& source, size_t* blocks = nullptr) {
    std::vector<float> out;
    while (auto block = source.next()) {
        out.insert(out.end(), block->begin(), block->end());
        if (blocks) ++*blocks;
    }
    return out;
}

// A chirp, so that a misaligned resume cannot match by periodicity.
std::vector<float> chirp(double seconds, int rate) {
    std::vector<float> out(size_t(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        // The phase 200t + 40t² has the slope 200 + 80t, so the pitch climbs from 200 Hz at the
        // start to 680 Hz after 6 s, and no stretch repeats an earlier one.
        out[i] = 0.4f * float(std::sin(2 * M_PI * (200 * t + 40 * t * t)));
    }
    return out;
}

// Normalised correlation of a and b at lag 0 over n samples.
double ncc(const float* a, const float* b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
    // Dividing by both energies takes the level out: two signals of the same shape give 1 even if
    // one is louder. Two silent inputs would give 0/0, a NaN, which fails an EXPECT_GT.
    return ab / std::sqrt(aa * bb);
}

// Writes the chirp to a WAV with the same samples in each channel, then has ffmpeg convert it to
// the file called name, whose extension picks the container. With empty args no conversion runs
// and the WAV itself is returned, so the case "plain.wav" is read from "plain.wav-src.wav".
std::string encode(const std::string& dir, const std::string& name, const std::string& args, int rate, int channels,
                   double seconds) {
    const std::string wav = dir + "/" + name + "-src.wav";
    std::vector<std::vector<float>> chans(size_t(channels), chirp(seconds, rate));
    ts::writeWav(wav, ts::interleave(chans), rate, channels);
    if (args.empty()) return wav;
    const std::string out = dir + "/" + name;
    ts::run("ffmpeg -v error -y -i " + ts::quoted(wav) + " " + args + " " + ts::quoted(out));
    return out;
}

} // namespace

TEST(MediaSampleSource, ReadsEveryFormatFromAnyPositionInLine) {
    const std::string dir = ts::scratchFolder("formats");
    struct Case {
        std::string name;
        std::string args;
        int rate;
        int channels;
    };
    const std::vector<Case> cases = {
        {"plain.wav", "", 16000, 1},
        {"stereo.wav", "", 44100, 2},
        {"song.mp3", "-c:a libmp3lame -b:a 128k", 44100, 2},
        {"voice.m4a", "-c:a aac -b:a 96k", 48000, 1},
        {"talk.ogg", "-c:a libopus -b:a 48k", 48000, 1},
    };
    const double seconds = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = encode(dir, c.name, c.args, c.rate, c.channels, seconds);
        size_t blocks = 0;
        const auto all = readAll(*MediaSampleSource::open(path, 0), &blocks);
        // 6 s at 16 kHz is 96000 samples; the tolerance of 800 leaves room for what codecs and
        // resampling add or drop at the ends.
        EXPECT_NEAR(double(all.size()), seconds * 16000, 0.05 * 16000);
        EXPECT_GT(blocks, 3u); // streamed, not read whole
        // One channel at the chirp's level (a stereo pair of equal channels is not doubled).
        EXPECT_NEAR(ts::rms(std::vector<float>(all.begin() + 16000, all.begin() + 64000)), 0.4 / std::sqrt(2.0), 0.03);

        // 16000 is exactly 1 s, while 37123 is about 2.32 s and falls on no round time, so a
        // resume that rounded to coarser steps would miss the alignment checked below.
        for (int64_t from : {int64_t(16000), int64_t(37123)}) {
            SCOPED_TRACE(from);
            const auto rest = readAll(*MediaSampleSource::open(path, from));
            EXPECT_NEAR(double(rest.size()), double(all.size() - size_t(from)), 0.01 * 16000);
            // After the resampler has settled, the resumed read matches the read from the start.
            const size_t n = 32000;
            // The correlation reads up to index 33600 of rest, so a shorter read must stop the
            // test here. On the other side the furthest index is 37123 + 33600 = 70723, well
            // inside the roughly 96000 samples of the full read.
            ASSERT_GE(rest.size(), 1600 + n);
            // Both pointers skip the same 1600 samples (0.1 s), and all is shifted by from as
            // well, so equal indexes mean the same moment of the file. A resume that is off by
            // some samples lowers the value, since the lag is not searched for.
            EXPECT_GT(ncc(rest.data() + 1600, all.data() + from + 1600, n), 0.99);
        }
    }
}

TEST(MediaSampleSource, AudioOfAVideoAndVideosWithoutAudio) {
    const std::string dir = ts::scratchFolder("video");
    const std::string wav = encode(dir, "a.wav", "", 44100, 1, 3);
    const std::string withAudio = dir + "/with.mkv", without = dir + "/without.mkv";
    // The picture is a generated black 64 × 64 clip of 3 s and the sound comes from the WAV, so
    // the audio stream is not the only stream the source finds in the container.
    ts::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x64:r=25:d=3 -i " + ts::quoted(wav) +
            " -c:v mpeg4 -c:a aac -shortest " + ts::quoted(withAudio));
    ts::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x64:r=25:d=3 -c:v mpeg4 " + ts::quoted(without));
    EXPECT_NEAR(double(readAll(*MediaSampleSource::open(withAudio, 0)).size()), 3 * 16000, 0.05 * 16000);
    // A try block is used in place of EXPECT_THROW because the error's case is checked too.
    // ADD_FAILURE covers an open that does not throw, and an exception of another type leaves the
    // test and fails it.
    try {
        MediaSampleSource::open(without, 0);
        ADD_FAILURE() << "a video without audio opened";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorCase(), FileError::Case::noAudio);
    }
}

TEST(MediaSampleSource, FilesThatCannotBeReadAndStopping) {
    const std::string dir = ts::scratchFolder("bad");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened below.
    std::ofstream(dir + "/notes.mp3") << "this is not audio at all";
    EXPECT_THROW(MediaSampleSource::open(dir + "/notes.mp3", 0), platform::media::MediaError);
    EXPECT_THROW(MediaSampleSource::open(dir + "/missing.wav", 0), platform::media::MediaError);

    const auto path = encode(dir, "short.wav", "", 22050, 1, 2);
    // A start beyond the end reads nothing.
    EXPECT_TRUE(readAll(*MediaSampleSource::open(path, 10 * 16000)).empty());

    auto source = MediaSampleSource::open(path, 0);
    // One block is read first, so that stop() meets a source that is already under way.
    ASSERT_TRUE(source->next());
    source->stop();
    // The second call pins down that stop() may be repeated; next() then has to report the end.
    source->stop();
    EXPECT_FALSE(source->next());

    auto ended = MediaSampleSource::open(path, 0);
    readAll(*ended);
    // The end is lasting: a further next() after the last block still returns nothing, and stop()
    // is accepted, even twice, on a source that has run out.
    EXPECT_FALSE(ended->next());
    ended->stop();
    ended->stop();
}
