/*
 * Checks vector routines, media file access, sample rate conversion and range decoding on
 * generated signals whose frequency, length and samples are known in advance. Inputs are written
 * to scratch folders as WAV files, and the ffmpeg command line turns some of them into other
 * formats. Tones show which track or channel was read, while chirps show which position was read.
 * Lossless paths are compared exactly; lossy or resampled ones get a tolerance or are measured
 * against a full decode of the same file.
 */
#include "Platform/Accelerate/Vector.h"
#include "Platform/Media/AudioConverter.h"
#include "Platform/Media/AudioDecoding.h"
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/MediaFile.h"

#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform::media;
namespace ts = testsupport::audio;

namespace {

// Reads from the current position until read() returns 0 and keeps channel 0 only. The file is at
// its end afterwards, so a second pass needs a seek or a track selection first.
std::vector<float> readAll(MediaFile& file, uint32_t block = 4096) {
    std::vector<float> out;
    // read() fills one separate buffer per channel, so each channel needs a plane even though only
    // the first is kept. The planes must not be resized once ptrs points into them.
    std::vector<std::vector<float>> planes(file.channelCount(), std::vector<float>(block));
    std::vector<float*> ptrs;
    for (auto& p : planes) ptrs.push_back(p.data());
    while (uint32_t n = file.read(ptrs.data(), block)) out.insert(out.end(), planes[0].begin(), planes[0].begin() + n);
    return out;
}

// A chirp so that every position has its own waveform.
std::vector<float> chirp(double seconds, int rate) {
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        // The phase 200t + 150t² gives a frequency of 200 + 300t Hz: 1100 Hz after 3 s and 2000 Hz
        // after 6 s. Time is kept in double, so late samples do not lose precision.
        x[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * (200 * t + 150 * t * t)));
    }
    return x;
}

} // namespace

TEST(Accelerate, VectorRoutines) {
    namespace acc = platform::accelerate;
    // The extreme magnitudes, 4 and 0.25, both belong to negative entries, so a routine that
    // forgot the absolute value would fail.
    std::vector<float> x{3, -4, 0.5f, -0.25f, 2};
    EXPECT_FLOAT_EQ(acc::sum(x.data(), x.size()), 1.25f);
    EXPECT_FLOAT_EQ(acc::maxMagnitude(x.data(), x.size()), 4);
    EXPECT_FLOAT_EQ(acc::minMagnitude(x.data(), x.size()), 0.25f);
    EXPECT_NEAR(acc::rms(x.data(), x.size()), std::sqrt((9 + 16 + 0.25 + 0.0625 + 4) / 5.0), 1e-6);
    // An empty block gives 0, not the NaN of 0 / 0.
    EXPECT_EQ(acc::rms(x.data(), 0), 0.0f);
    EXPECT_EQ(acc::maxMagnitude(x.data(), 0), 0.0f);
    // A long block: the vectorised reductions agree with the plain sums.
    std::vector<float> s = ts::sine(123, 10, 16000, 0.25f);
    // 123 Hz over 10 s is 1230 whole cycles, so the sum cancels to about 0 and the RMS is the
    // amplitude divided by √2, near 0.177.
    EXPECT_NEAR(acc::rms(s.data(), s.size()), 0.25 / std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(acc::sum(s.data(), s.size()), 0.0, 1e-2);
    std::vector<float> y(s.size(), 1.0f);
    // add() accumulates into its second argument and scale() works in place, so y becomes 1 + s
    // and then 2 * (1 + s).
    acc::add(s.data(), y.data(), s.size());
    acc::scale(y.data(), 2.0f, y.size());
    EXPECT_FLOAT_EQ(y[100], 2 * (1 + s[100]));
    acc::clear(y.data(), y.size());
    EXPECT_EQ(acc::maxMagnitude(y.data(), y.size()), 0.0f);
}

TEST(MediaFile, TracksAndDuration) {
    const std::string dir = ts::scratchFolder("tracks");
    // The two tracks differ in sample rate, channel count and frequency, so every property checked
    // below tells them apart.
    ts::writeWav(dir + "/a.wav", ts::sine(300, 2, 22050), 22050, 1);
    ts::writeWav(dir + "/b.wav", ts::interleave({ts::sine(900, 2, 48000), ts::sine(900, 2, 48000)}), 48000, 2);
    const std::string mkv = dir + "/two.mkv";
    // The video is mapped first, yet audioTracks() counts audio streams only: a.wav becomes track
    // 0 and b.wav track 1.
    ts::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x64:r=25:d=2 -i " + ts::quoted(dir + "/a.wav") + " -i " +
            ts::quoted(dir + "/b.wav") + " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -c:a flac " +
            ts::quoted(mkv));
    auto file = MediaFile::open(mkv);
    ASSERT_EQ(file->audioTracks().size(), 2u);
    EXPECT_NEAR(file->duration(), 2.0, 0.05);
    EXPECT_EQ(file->audioTracks()[0].sampleRate, 22050);
    EXPECT_EQ(file->audioTracks()[1].channelCount, 2u);
    EXPECT_EQ(file->audioTracks()[0].codec, "flac");
    EXPECT_EQ(file->selectedTrack(), 0u);
    auto first = readAll(*file);
    EXPECT_NEAR(ts::dominantFrequency(first, 22050), 300, 1);
    // The first track has been read to its end; selecting another one must also go back to
    // position 0.
    file->selectAudioTrack(1);
    EXPECT_EQ(file->sampleRate(), 48000);
    EXPECT_EQ(file->position(), 0);
    auto second = readAll(*file);
    // 2 s at 48000 Hz, counted in frames per channel and not in interleaved samples. FLAC is
    // lossless, so the count is exact.
    EXPECT_EQ(second.size(), 96000u);
    EXPECT_NEAR(ts::dominantFrequency(second, 48000), 900, 1);
    EXPECT_THROW(file->selectAudioTrack(2), MediaError);
}

// For each format the file is decoded once from start to end, and what is read after each seek is
// compared with the same stretch of that decode. The source samples are no use as a reference,
// since lossy codecs change them.
TEST(MediaFile, SeekIsFrameAccurate) {
    const std::string dir = ts::scratchFolder("seek");
    ts::writeWav(dir + "/src.wav", chirp(6, 44100), 44100, 1);
    struct Case {
        const char* name;
        const char* args;
        double tolerance; // largest sample difference allowed after the decoder settles
    };
    for (const Case& c : {Case{"wav", "", 0}, Case{"flac", "-c:a flac", 0}, Case{"mp3", "-c:a libmp3lame -b:a 192k", 1e-6},
                          Case{"ogg", "-c:a libopus -b:a 96k", 1e-6}, Case{"m4a", "-c:a aac -b:a 192k", 0.02}}) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/src.wav";
        // Empty arguments mean that the WAV source itself is read.
        if (*c.args) {
            path = dir + "/x." + c.name;
            ts::run("ffmpeg -v error -y -i " + ts::quoted(dir + "/src.wav") + " " + c.args + " " + ts::quoted(path));
        }
        auto file = MediaFile::open(path);
        auto whole = readAll(*file);
        // The last target lies at 5 s, so the decode must be longer than that for the comparison
        // to stay inside it.
        ASSERT_GT(whole.size(), 5u * static_cast<size_t>(file->sampleRate()));
        // Taken from the file and not assumed to be 44100, because Opus decodes at 48000 Hz.
        const auto rate = static_cast<int64_t>(file->sampleRate());
        // 0.01 s, 0.7 s, 3.075 s, 0 and 5 s; at 44100 Hz the third is frame 135607. The step from
        // 3.075 s to 0 makes one seek go backwards.
        for (int64_t target : {rate / 100, rate * 7 / 10, rate * 123 / 40, int64_t{0}, rate * 5}) {
            file->seek(target);
            EXPECT_EQ(file->position(), target);
            std::vector<float> block(static_cast<size_t>(rate / 2));
            float* p = block.data();
            uint32_t n = file->read(&p, static_cast<uint32_t>(block.size()));
            // A read after a seek must fill the whole half second unless the file ends sooner.
            ASSERT_EQ(n, std::min<size_t>(block.size(), whole.size() - static_cast<size_t>(target)));
            double worst = 0;
            // The first 10 ms may differ while a lossy decoder settles.
            for (uint32_t i = static_cast<uint32_t>(rate / 100); i < n; ++i)
                worst = std::max(worst, static_cast<double>(std::fabs(block[i] - whole[static_cast<size_t>(target) + i])));
            // Not a strict comparison, because WAV and FLAC have a tolerance of 0 and must match
            // exactly.
            EXPECT_LE(worst, c.tolerance) << "target " << target;
        }
        EXPECT_THROW(file->seek(file->length() + 1), MediaError);
    }
}

// The converter pulls: each convert() call fills one output buffer and asks the callback for input
// as needed. The test checks that no frames are lost at the uneven input borders or between output
// buffers.
TEST(AudioConverter, StreamedConversionKeepsFrequencyAndLength) {
    // 3 s of a 1 kHz stereo sine at 48 kHz, fed in uneven pieces, out as 16 kHz mono.
    const int inRate = 48000;
    auto tone = ts::sine(1000, 3, inRate, 0.5f);
    auto inFormat = *AVAudioFormat::standard(inRate, 2);
    auto outFormat = *AVAudioFormat::standard(16000, 1);
    auto converter = AVAudioConverter::make(inFormat, outFormat);
    ASSERT_NE(converter, nullptr);
    size_t fed = 0;
    const size_t pieces[] = {1000, 4097, 333, 20000};
    size_t piece = 0;
    // The callback ignores the requested frame count and delivers its own sizes, so the converter
    // has to cope with more or less than it asked for. The end is signalled by a null buffer
    // together with endOfStream.
    auto input = [&](AVAudioFrameCount, AVAudioConverterInputStatus& status) -> std::shared_ptr<const AVAudioPCMBuffer> {
        if (fed >= tone.size()) {
            status = AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        // The sizes repeat in a cycle of four, and the minimum shortens the last piece to what is
        // left.
        const size_t n = std::min(pieces[piece++ % 4], tone.size() - fed);
        auto b = AVAudioPCMBuffer::make(inFormat, static_cast<uint32_t>(n));
        for (int c = 0; c < 2; ++c) std::copy_n(tone.begin() + static_cast<long>(fed), n, b->floatChannelData()[c]);
        // make() was given the capacity; the number of valid frames is set separately, after the
        // copy.
        b->setFrameLength(static_cast<uint32_t>(n));
        fed += n;
        status = AVAudioConverterInputStatus::haveData;
        return b;
    };
    std::vector<float> out;
    // Smaller than the result, so at least 48000 / 1500 = 32 calls are needed and state must carry
    // over from one to the next.
    auto buffer = AVAudioPCMBuffer::make(outFormat, 1500);
    std::string error;
    AVAudioConverterOutputStatus status;
    do {
        status = converter->convert(*buffer, error, input);
        ASSERT_NE(status, AVAudioConverterOutputStatus::error) << error;
        // Appended before the status is looked at, so frames that arrive together with endOfStream
        // are counted too.
        out.insert(out.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength());
    } while (status == AVAudioConverterOutputStatus::haveData);
    EXPECT_EQ(status, AVAudioConverterOutputStatus::endOfStream);
    // 144000 input frames * 16000 / 48000 = 48000, with one frame allowed for rounding.
    EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 1.0);
    EXPECT_NEAR(ts::dominantFrequency(out, 16000), 1000.0, 0.5);
    // The standard down-mix adds both channels at -3 dB: equal channels come out 3 dB louder.
    EXPECT_NEAR(ts::rms(out.data() + 1000, out.size() - 2000), 0.5, 0.02);
    // Nothing more after the end, until reset.
    EXPECT_EQ(converter->convert(*buffer, error, input), AVAudioConverterOutputStatus::endOfStream);
    EXPECT_EQ(buffer->frameLength(), 0u);

    // An input that has nothing yet: the converter says so and keeps its state.
    converter->reset();
    // noDataNow says that more may follow, unlike endOfStream, and must come back as inputRanDry
    // and not as the end.
    auto dry = [](AVAudioFrameCount, AVAudioConverterInputStatus& s) -> std::shared_ptr<const AVAudioPCMBuffer> {
        s = AVAudioConverterInputStatus::noDataNow;
        return nullptr;
    };
    EXPECT_EQ(converter->convert(*buffer, error, dry), AVAudioConverterOutputStatus::inputRanDry);
}

TEST(AudioDecoding, RangesOfAFile) {
    const std::string dir = ts::scratchFolder("decode");
    // 16 kHz mono is read as it is; 44.1 kHz stereo is mixed and converted.
    const std::string direct = dir + "/direct.wav", converted = dir + "/converted.wav";
    const auto signal = chirp(3, 16000);
    ts::writeWav(direct, signal, 16000, 1, true);
    ts::writeWav(converted, ts::interleave({chirp(3, 44100), chirp(3, 44100)}), 44100, 2);
    const auto whole = decodeAudio(direct);
    // No mixing or resampling takes place here, so the samples must be equal bit for bit. This
    // also makes whole a valid reference for the ranges below.
    ASSERT_EQ(whole, signal);
    EXPECT_NEAR(static_cast<double>(decodeAudio(converted).size()), 48000, 1);

    struct Case {
        double start;
        // Without a value the range runs to the end of the file.
        std::optional<double> end;
        size_t first; // the sample of the whole file the range starts at
        size_t count;
    };
    // Positions are seconds * 16000: 1.25 to 2.0 starts at 20000 and has 0.75 * 16000 = 12000
    // samples. An end beyond the file is cut to its 48000 samples. A start at or past the end, or
    // an end before the start, gives an empty result and no error.
    for (const Case& c : {Case{1.25, 2.0, 20000, 12000}, Case{0, 0.5, 0, 8000}, Case{2.5, std::nullopt, 40000, 8000},
                          Case{2.5, 99.0, 40000, 8000}, Case{3.0, std::nullopt, 48000, 0}, Case{7.0, 9.0, 48000, 0},
                          Case{2.0, 1.0, 32000, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.start << " to " << c.end.value_or(-1));
        const auto part = decodeAudio(direct, {c.start, c.end});
        ASSERT_EQ(part.size(), c.count);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(c.first)));
        // Resampling may round the length by one sample either way.
        EXPECT_NEAR(static_cast<double>(decodeAudio(converted, {c.start, c.end}).size()), static_cast<double>(c.count), 1);
    }
    // A range of the converted file is the same stretch of the signal, apart from the filter's edges.
    const auto part = decodeAudio(converted, {1.25, 2.0});
    const auto reference = decodeAudio(converted);
    double worst = 0;
    // Leaves out 200 samples at each end, where the filter of the partial decode has different
    // neighbours. Writing i + 200 < size avoids an unsigned subtraction that would wrap for a
    // short result. The range starts at 1.25 s, hence the offset 20000.
    for (size_t i = 200; i + 200 < part.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(part[i] - reference[20000 + i])));
    EXPECT_LT(worst, 1e-3);

    // Mixing: channel 1 alone, or channel 0 for a list that names no channel.
    const std::string stereo = dir + "/stereo.wav";
    // A different tone in each channel, so the dominant frequency tells which channel was used.
    ts::writeWav(stereo, ts::interleave({ts::sine(300, 1, 16000), ts::sine(900, 1, 16000)}), 16000, 2);
    EXPECT_NEAR(ts::dominantFrequency(decodeAudio(stereo, {}, {ChannelMix::channel(1)}), 16000), 900, 1);
    EXPECT_NEAR(ts::dominantFrequency(decodeAudio(stereo, {}, {ChannelMix::sum({5})}), 16000), 300, 1);
}

TEST(AudioDecoding, ErrorsNameTheirCause) {
    const std::string dir = ts::scratchFolder("decode-errors");
    const std::string video = dir + "/silent.mp4", text = dir + "/notes.txt", wav = dir + "/a.wav";
    // A valid container with a video stream only, so opening succeeds as far as the format goes
    // and the lack of audio is the cause.
    ts::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x64:r=25:d=1 -c:v libx264 -preset ultrafast " +
            ts::quoted(video));
    // The temporary stream is destroyed at the end of the statement, so the text is flushed to
    // disk before the file is opened.
    std::ofstream(text) << "these are not audio samples\n";
    ts::writeWav(wav, ts::sine(300, 1, 16000), 16000, 1);
    struct Case {
        std::string path;
        AudioRange range;
        MediaError::Kind kind;
        std::string fragment;
    };
    // The NaN cases matter because every ordered comparison with NaN is false: a check such as
    // start < 0 alone would let it through. The fragments pin down which argument or path the
    // message names.
    for (const Case& c : {Case{video, {}, MediaError::Kind::noAudioTrack, "No audio track in " + video},
                          Case{text, {}, MediaError::Kind::cannotOpen, "Cannot open " + text},
                          Case{dir + "/missing.wav", {}, MediaError::Kind::cannotOpen, "Cannot open"},
                          Case{wav, {-1.0, std::nullopt}, MediaError::Kind::invalidArgument, "Start time"},
                          Case{wav, {NAN, std::nullopt}, MediaError::Kind::invalidArgument, "Start time"},
                          Case{wav, {0, NAN}, MediaError::Kind::invalidArgument, "end time"}}) {
        SCOPED_TRACE(c.path);
        try {
            decodeAudio(c.path, c.range);
            // Recorded without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

// A media path is a local regular file and nothing else: never a URL (even when a relative path
// reads like one), never a FIFO or a device that would block or act on open().
TEST(MediaFile, OpensLocalRegularFilesOnly) {
    namespace fs = std::filesystem;
    const fs::path dir = ts::scratchFolder("hostile-paths");
    // The server exists to notice connections: no case below may cause a request, which is checked
    // at the end.
    testsupport::LoopbackHttpServer server([](const testsupport::HttpRequest&) { return testsupport::HttpResponse{}; });
    const std::vector<float> tone = ts::sine(440, 1, 16000);
    ts::writeWav((dir / "a.wav").string(), tone, 16000, 1);

    // A relative path that FFmpeg would read as a URL of the loopback server.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // "http:" and the host with its port become real folder names here, so the path exists on disk
    // while its text reads like an address.
    fs::create_directories(dir / "http:" / host);
    fs::copy_file(dir / "a.wav", dir / "http:" / host / "x.wav");
    fs::create_directories(dir / "file:");
    fs::copy_file(dir / "a.wav", dir / "file:" / "y.wav");
    // A playlist on disk whose segment is on the network.
    std::ofstream(dir / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" << server.baseUrl()
                                     << "/segment.wav\n#EXT-X-ENDLIST\n";
    // The pipe has no writer, so a plain blocking open for reading would hang the test. The file
    // type must be found out without that.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    // Both links end in .wav, but one leads to the pipe and one to a regular file; what counts is
    // the target and not the link.
    fs::create_symlink(dir / "fifo.wav", dir / "link-to-fifo.wav");
    fs::create_symlink(dir / "a.wav", dir / "link.wav");
    fs::create_directories(dir / "folder.wav");

    struct Case {
        std::string path;
        std::string error; // empty: opens and reads the tone
    };
    // The relative cases resolve against the current directory, which is shared by the whole
    // process, so it is saved here and put back after the loop.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const std::vector<Case> cases{
        {"http:/" + host + "/x.wav", ""},
        {"./http:/" + host + "/x.wav", ""},
        {"file:/y.wav", ""},
        {"link.wav", ""},
        {(dir / "list.m3u8").string(), "Cannot open " + (dir / "list.m3u8").string() + ": "},
        {(dir / "fifo.wav").string(), "Cannot open " + (dir / "fifo.wav").string() + ": is not a regular file"},
        {"link-to-fifo.wav", "Cannot open link-to-fifo.wav: is not a regular file"},
        {"folder.wav", "Cannot open folder.wav: is not a regular file"},
        {"/dev/zero", "Cannot open /dev/zero: is not a regular file"},
        {"missing.wav", "Cannot open missing.wav: open failed (2: "},
        {"http://" + host + "/x.wav", ""}, // the same local file: "//" is one separator in a path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            auto file = MediaFile::open(c.path);
            // Reached only if opening succeeded, so a case that expects an error fails here.
            EXPECT_TRUE(c.error.empty()) << "opened";
            const std::vector<float> read = readAll(*file);
            // The content is compared as well, which proves that the local copy of the tone was
            // read.
            ASSERT_EQ(read.size(), tone.size());
            for (size_t i = 0; i < read.size(); ++i) ASSERT_NEAR(read[i], tone[i], 1e-4) << i;
        } catch (const MediaError& e) {
            EXPECT_EQ(e.kind(), MediaError::Kind::cannotOpen);
            EXPECT_FALSE(c.error.empty()) << e.what();
            // rfind with position 0 matches only at the start, so this is a prefix test. The
            // expected texts can stop before the part that depends on the system, as in "open
            // failed (2: ".
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
    fs::current_path(previous);
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().target;
}
