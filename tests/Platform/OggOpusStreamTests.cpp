// Streams from our muxer over libopus, read back by independent code: libogg checks the pages and
// their checksums, libopusfile decodes them.
#include "MurmeloCore/Cloud/OggOpus.h"
#include "Platform/Media/OpusEncoder.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opusfile.h>

#include <cmath>
#include <limits>
#include <numbers>

using murmelo::OggOpus;
// libopus declares its own OpusEncoder in the global namespace.
using Encoder = platform::media::OpusEncoder;

namespace {

// What checkPages found in a stream; packets counts the two Opus header packets too.
struct Stream {
    size_t pages = 0;
    size_t packets = 0;
    bool bosFirst = false;
    bool eosLast = false;
};

// Every byte must belong to a page whose checksum libogg accepts, in one logical stream.
Stream checkPages(const OggOpus::Bytes& data) {
    Stream s;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // libogg owns this buffer. It has to be requested, filled and then confirmed with
    // ogg_sync_wrote, since the bytes do not count as input before that.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(data.size()));
    std::copy(data.begin(), data.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(data.size()));
    ogg_stream_state stream;
    bool streamOpen = false;
    ogg_page page;
    size_t consumed = 0;
    for (;;) {
        // A positive result is the size of a whole page, a negative one the number of bytes
        // skipped, and 0 a request for more input. All the data is already in, so 0 ends the loop.
        const long n = ogg_sync_pageseek(&sync, &page);
        if (n == 0) break;
        EXPECT_GT(n, 0) << "libogg skipped bytes (bad capture pattern or checksum) at " << consumed;
        if (n < 0) {
            consumed += static_cast<size_t>(-n);
            continue;
        }
        consumed += static_cast<size_t>(n);
        // The serial number is known only from the first page. ogg_stream_pagein refuses a page
        // with a different one, so its check below also proves that there is a single logical
        // stream.
        if (!streamOpen) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamOpen = true;
            s.bosFirst = ogg_page_bos(&page);
        }
        EXPECT_EQ(ogg_stream_pagein(&stream, &page), 0);
        EXPECT_EQ(ogg_page_pageno(&page), static_cast<long>(s.pages));
        // Overwritten on each page, so it ends up holding the flag of the last one.
        s.eosLast = ogg_page_eos(&page);
        ++s.pages;
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) ++s.packets;
    }
    // A page cut short at the end makes pageseek return 0 without an error, and shows up only as
    // missing bytes here.
    EXPECT_EQ(consumed, data.size());
    // Without a page the stream state was never initialised, and clearing it would read garbage.
    if (streamOpen) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return s;
}

// The whole stream decoded at 48 kHz.
std::vector<float> decode(const OggOpus::Bytes& data, int64_t& total) {
    int error = 0;
    OggOpusFile* file = op_open_memory(data.data(), data.size(), &error);
    EXPECT_NE(file, nullptr) << "op_open_memory " << error;
    if (!file) return {};
    total = op_pcm_total(file, -1);
    std::vector<float> out;
    // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last. op_read_float counts
    // samples per channel, so taking n floats below relies on the stream being mono.
    float chunk[5760];
    for (;;) {
        const int n = op_read_float(file, chunk, 5760, nullptr);
        EXPECT_GE(n, 0);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    op_free(file);
    return out;
}

// Half a second of silence, then a 440 Hz tone.
std::vector<float> silenceThenTone(size_t count) {
    std::vector<float> x(count, 0.0f);
    // Sample 8000 at 16 kHz is the half-second mark.
    for (size_t i = 8000; i < count; ++i) x[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
    return x;
}

OggOpus::Bytes encodeAt(const std::vector<float>& samples, uint32_t rate, uint32_t framesPerPacket) {
    std::string error;
    auto packets = Encoder::packets(samples, rate, framesPerPacket, OggOpus::bitRate, error);
    EXPECT_EQ(error, "");
    // The input is at 16 kHz but the length is given in 48 kHz samples, whatever rate the encoder
    // runs at, hence the factor 3.
    return OggOpus::mux(packets, 1234, rate, static_cast<int64_t>(samples.size()) * 3);
}

} // namespace

TEST(OggOpusStream, DecodesToTheInputLengthWithTheToneInPlace) {
    // That is 48300 samples. Packets of 320 would need 151 for them alone, but 152 with the 104
    // samples of look-ahead, so the two headers bring the expected count to 154.
    const size_t count = 16000 * 3 + 300; // the look-ahead needs one packet more than the samples
    const auto input = silenceThenTone(count);
    struct Attempt {
        const char* name;
        OggOpus::Bytes data;
    };
    const std::vector<Attempt> attempts = {
        {"encode at 16 kHz", OggOpus::encode(input, Encoder::packets).data},
        {"resampled to 48 kHz", encodeAt(input, 48000, 960)},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        const Stream s = checkPages(a.data);
        EXPECT_TRUE(s.bosFirst);
        EXPECT_TRUE(s.eosLast);
        EXPECT_GE(s.pages, 5u);
        EXPECT_EQ(s.packets, 2 + (count + 104 + 319) / 320); // headers, then samples plus look-ahead

        int64_t total = 0;
        const auto out = decode(a.data, total);
        ASSERT_EQ(total, static_cast<int64_t>(count) * 3);
        ASSERT_EQ(out.size(), count * 3);

        // The tone is 440 Hz, not a neighbour, and it starts where it started (the pre-skip is right).
        const size_t rate = 48000;
        // The second from 1 s to 2 s lies well inside the tone, away from its onset and the end of
        // the stream.
        const std::vector<float> toneStretch(out.begin() + rate, out.begin() + 2 * rate);
        EXPECT_NEAR(testsupport::audio::dominantFrequency(toneStretch, rate), 440.0, 2.0);
        size_t onset = 0;
        while (onset < out.size() && std::fabs(out[onset]) < 0.1f) ++onset;
        // Leaving the look-ahead in place would move the onset by 104 * 3 = 312 samples, far
        // beyond the 48 allowed.
        EXPECT_NEAR(static_cast<double>(onset), 24000.0, 48.0); // within 1 ms of 0.5 s
        float tail = 0;
        for (size_t i = out.size() - rate / 2; i < out.size(); ++i) tail = std::max(tail, std::fabs(out[i]));
        EXPECT_GT(tail, 0.3f) << "the end of the input was trimmed away";
    }
}

TEST(OggOpusStream, LookAheadMatchesThePreSkip) {
    for (const auto& attempt : OggOpus::attempts) {
        std::string error;
        auto encoder = Encoder::make(attempt.rate, attempt.framesPerPacket, OggOpus::bitRate, error);
        ASSERT_NE(encoder, nullptr) << error;
        // The encoder counts its look-ahead at its own rate and the pre-skip counts at 48 kHz, so
        // a 16 kHz encoder needs a factor of 3.
        EXPECT_EQ(encoder->lookahead() * (48000 / attempt.rate), OggOpus::preSkip);
    }
    std::string error;
    EXPECT_EQ(Encoder::make(16000, 480, OggOpus::bitRate, error), nullptr); // 30 ms is no Opus frame
    EXPECT_NE(error, "");
    // Emptied so that the text compared below can come only from the next call.
    error.clear();
    EXPECT_EQ(Encoder::packets(std::vector<float>(320, 0), 44100, 882, OggOpus::bitRate, error).size(), 0u);
    EXPECT_EQ(error, "no Opus encoder at 44100 Hz");
}

TEST(OggOpusStream, NaNIsSilenceAndInfinityFullScale) {
    auto input = silenceThenTone(16000);
    auto sane = input;
    // Multiples of 7 alternate between even and odd, so infinities and NaNs take turns: index 0
    // becomes infinity, 7 NaN, 14 infinity. The copy in sane gets the finite value that each is
    // expected to count as.
    for (size_t i = 0; i < input.size(); i += 7) {
        const float v = input[i];
        input[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN()
                         : (v >= 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
        sane[i] = i % 2 ? 0.0f : (v >= 0 ? 1.0f : -1.0f);
    }
    for (const auto& attempt : OggOpus::attempts) {
        std::string error1, error2;
        const auto got = Encoder::packets(input, attempt.rate, attempt.framesPerPacket, OggOpus::bitRate, error1);
        const auto want = Encoder::packets(sane, attempt.rate, attempt.framesPerPacket, OggOpus::bitRate, error2);
        EXPECT_EQ(error1, "");
        ASSERT_FALSE(got.empty());
        // Identical packets are demanded, not merely similar sound, so the replacement has to
        // happen before the encoder sees the samples.
        EXPECT_EQ(got, want) << attempt.rate;
    }
    int64_t total = 0;
    const auto out = decode(OggOpus::encode(input, Encoder::packets).data, total);
    ASSERT_EQ(out.size(), 48000u);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}
