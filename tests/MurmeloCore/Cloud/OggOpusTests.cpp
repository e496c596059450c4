/*
 * Drives the Ogg Opus writer with fake encoders that return ready-made packets, then splits the
 * resulting bytes back into pages and checks each one. encode tries a sample rate, hands the
 * samples to the encoder and passes the packets on for muxing; a failure at any step surfaces as a
 * SessionError with a detail text. Granule positions count 48 kHz samples whatever the input rate,
 * so 16 kHz lengths are multiplied by 3, and the final one includes a pre-skip of 312. The page
 * splitter here is separate from the writer, but checksums are recomputed with the writer's own
 * crc, which the last test pins to a known value.
 */
#include "MurmeloCore/Cloud/OggOpus.h"
#include "MurmeloCore/Shared/SessionError.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace murmelo;
using Bytes = OggOpus::Bytes;

namespace {

// One page as read back from the stream. The packets are rebuilt from the lacing values, and raw
// keeps the whole page, header included, so that its checksum can be recomputed.
struct Page {
    uint8_t flags = 0;
    uint64_t granule = 0;
    uint32_t serial = 0;
    uint32_t seq = 0;
    uint32_t crc = 0;
    std::vector<uint8_t> lacing;
    std::vector<Bytes> packets;
    Bytes raw;
};

uint64_t readLE(const Bytes& b, size_t at, int n) {
    uint64_t v = 0;
    // Starts at the highest byte and shifts down to the lowest, so the bytes 0x38 0x01 give 0x0138
    // = 312. The caller must make sure that n bytes exist at the offset.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// Splits a stream into pages by their headers; fails the test on a malformed one.
std::vector<Page> pages(const Bytes& data) {
    std::vector<Page> out;
    size_t at = 0;
    while (at < data.size()) {
        // 27 bytes is the fixed part of a page header; the lacing values follow it, and their
        // number is in its last byte.
        EXPECT_GE(data.size() - at, 27u);
        EXPECT_EQ(0, std::memcmp(data.data() + at, "OggS", 4));
        Page p;
        p.flags = data[at + 5];
        p.granule = readLE(data, at + 6, 8);
        p.serial = static_cast<uint32_t>(readLE(data, at + 14, 4));
        p.seq = static_cast<uint32_t>(readLE(data, at + 18, 4));
        p.crc = static_cast<uint32_t>(readLE(data, at + 22, 4));
        const size_t segments = data[at + 26];
        p.lacing.assign(data.begin() + at + 27, data.begin() + at + 27 + segments);
        size_t body = at + 27 + segments;
        Bytes packet;
        size_t size = 27 + segments;
        // A lacing value of 255 means the packet goes on, and a smaller one ends it. A 300-byte
        // packet is stored as 255, 45, and a 255-byte packet needs a closing 0.
        for (uint8_t l : p.lacing) {
            packet.insert(packet.end(), data.begin() + body, data.begin() + body + l);
            body += l;
            size += l;
            if (l < 255) p.packets.push_back(std::exchange(packet, {}));
        }
        EXPECT_TRUE(packet.empty()) << "a packet continues past its page";
        p.raw.assign(data.begin() + at, data.begin() + at + size);
        out.push_back(std::move(p));
        at += size;
    }
    return out;
}

// The checksum covers the whole page with its own four bytes taken as zero. The page comes in by
// value, so the caller's raw bytes stay as they were.
uint32_t crcWithFieldZeroed(Bytes raw) {
    std::fill(raw.begin() + 22, raw.begin() + 26, 0);
    return OggOpus::crc(raw);
}

// The size must be at least 1, because the first byte is overwritten to make the packet's duration
// readable.
std::vector<Bytes> celtPackets(size_t count, size_t bytes) {
    Bytes p(bytes, 0x55);
    p[0] = 0xF8; // CELT, 20 ms, one frame: 960 samples
    return std::vector<Bytes>(count, p);
}

// Returns text in every case, so a call that does not throw shows up as a readable mismatch.
// Exceptions of other types pass through and fail the test.
std::string failureDetail(const std::function<void()>& f) {
    try {
        f();
    } catch (const SessionError& e) {
        EXPECT_EQ(e.code, ErrorCode::encoderFailed);
        return e.detail.value_or("<none>");
    }
    return "<no failure>";
}

} // namespace

TEST(OggOpus, OneSecondStreamHasHeaderPagesAndTrimmedEnd) {
    std::vector<std::pair<double, uint32_t>> calls;
    // The last parameter is where an encoder leaves its error text; this one succeeds and ignores
    // it.
    auto fake = [&](const std::vector<float>& s, double rate, uint32_t fpp, uint32_t bitRate, std::string&) {
        EXPECT_EQ(s.size(), 16000u);
        EXPECT_EQ(bitRate, 32000u);
        calls.emplace_back(rate, fpp);
        return celtPackets(51, 80); // one second plus the look-ahead
    };
    const auto encoded = OggOpus::encode(std::vector<float>(16000, 0.0f), fake);
    EXPECT_EQ(encoded.duration, 1.0);
    // One call only: when 16 kHz works, 48 kHz is not tried. 320 samples at 16 kHz are 20 ms, the
    // same span as the 960 granule units of a packet.
    ASSERT_EQ(calls, (std::vector<std::pair<double, uint32_t>>{{16000.0, 320u}}));

    const auto ps = pages(encoded.data);
    // Two header pages, one page of 50 packets and one for the 51st.
    ASSERT_EQ(ps.size(), 4u);
    EXPECT_EQ(ps[0].flags, 0x02);
    EXPECT_EQ(ps[0].granule, 0u);
    EXPECT_EQ(ps[0].seq, 0u);
    const Bytes head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0x3E, 0, 0, 0, 0, 0};
    EXPECT_EQ(ps[0].packets, std::vector<Bytes>{head});
    EXPECT_EQ(ps[1].flags, 0);
    EXPECT_EQ(ps[1].seq, 1u);
    // The explicit length of 12 keeps the zero bytes, which would otherwise end the string early.
    // 0x0B is 11, the length of "murmelo-mac".
    const std::string tags = std::string("OpusTags\x0B\0\0\0", 12) + "murmelo-mac" + std::string(4, '\0');
    EXPECT_EQ(ps[1].packets, std::vector<Bytes>{Bytes(tags.begin(), tags.end())});
    EXPECT_EQ(ps[2].packets.size(), 50u);
    EXPECT_EQ(ps[2].granule, 48000u);
    EXPECT_EQ(ps[3].flags, 0x04);
    // The 51 packets hold 48960 samples, so a player drops the last 648. With 50 packets the
    // stream would end at 48000 and lose 312 samples of sound.
    EXPECT_EQ(ps[3].granule, 48312u); // min(48,000 + 312, 51 × 960)
    for (const Page& p : ps) {
        EXPECT_EQ(p.serial, ps[0].serial);
        EXPECT_EQ(p.crc, crcWithFieldZeroed(p.raw));
    }
    EXPECT_NE(ps[0].serial, 0u);
}

TEST(OggOpus, FailuresAndTheFallbackTo48kHz) {
    int calls = 0;
    auto never = [&](const std::vector<float>&, double, uint32_t, uint32_t, std::string&) {
        ++calls;
        return std::vector<Bytes>{};
    };
    // Empty input is refused before the encoder is called, which the counter confirms.
    EXPECT_EQ(failureDetail([&] { OggOpus::encode({}, never); }), "empty");
    EXPECT_EQ(calls, 0);

    // An empty result with an error text means "not at this rate", and encode then tries again at
    // 48 kHz.
    auto only48k = [](const std::vector<float>&, double rate, uint32_t fpp, uint32_t, std::string& error) {
        if (rate != 48000) {
            error = "no Opus encoder at 16000 Hz";
            return std::vector<Bytes>{};
        }
        EXPECT_EQ(fpp, 960u);
        return celtPackets(3, 40);
    };
    const auto ps = pages(OggOpus::encode(std::vector<float>(640, 0.1f), only48k).data);
    ASSERT_EQ(ps.size(), 3u);
    // The header names the rate that was really used, not the 16 kHz of the input.
    EXPECT_EQ(readLE(ps[0].packets[0], 12, 4), 48000u);
    // 640 × 3 + 312 = 2232, below the 2880 samples in the three packets, so the end is trimmed
    // here too.
    EXPECT_EQ(ps[2].granule, 640u * 3 + 312);

    auto broken = [](const std::vector<float>&, double rate, uint32_t, uint32_t, std::string& error) {
        error = "no Opus encoder at " + std::to_string(int(rate)) + " Hz";
        return std::vector<Bytes>{};
    };
    // When both rates fail, the error of the last attempt is the one reported.
    EXPECT_EQ(failureDetail([&] { OggOpus::encode(std::vector<float>(320, 0), broken); }),
              "no Opus encoder at 48000 Hz");

    // Packets that no decoder could time are refused, never muxed.
    const std::vector<std::vector<Bytes>> bad = {
        {},                                      // no packets
        {Bytes{0xF8}, Bytes{}},                  // an empty packet
        {Bytes{0x0B}},                           // frame-count code 3 without its count byte
        {Bytes{0x1B, 0x03, 0}},                  // 3 × 60 ms: above 120 ms
        {Bytes{0x03, 0x00}},                     // zero frames
        {celtPackets(1, 255 * 255)},             // more lacing values than a page holds
    };
    for (const auto& packets : bad) {
        auto give = [&](const std::vector<float>&, double, uint32_t, uint32_t, std::string&) { return packets; };
        EXPECT_EQ(failureDetail([&] { OggOpus::encode(std::vector<float>(320, 0), give); }), "bad Opus packets");
    }
    // A page has room for 255 lacing values because their count is a single byte. 255 × 255 bytes
    // need 255 full values plus a closing 0, which makes 256. page refuses this by itself, so a
    // direct caller is covered as well.
    EXPECT_EQ(failureDetail([] { OggOpus::page(celtPackets(1, 255 * 255), 1, 2, 0, false, false); }),
              "bad Opus packets");
}

TEST(OggOpus, PagesCloseAtFiftyPacketsOrFullLacing) {
    struct Case {
        size_t packets, bytes;
        std::vector<size_t> perPage;
        // Packet size divided by 255, rounded down, plus one: 300 bytes give 2 and 1300 give 6.
        size_t lacingPerPacket;
    };
    const std::vector<Case> cases = {
        {125, 80, {50, 50, 25}, 1},
        {100, 1300, {42, 42, 16}, 6}, // five of 255, then 25: a 43rd would need 258 values
        {60, 300, {50, 10}, 2},
        {3, 255, {3}, 2},             // 255, 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto packets = celtPackets(c.packets, c.bytes);
        // The length to keep, already in 48 kHz samples: one second of 16 kHz input.
        const int64_t keep = 3 * 16000;
        const auto ps = pages(OggOpus::mux(packets, 77, 16000, keep));
        ASSERT_EQ(ps.size(), 2 + c.perPage.size());
        uint64_t running = 0;
        for (size_t i = 0; i < c.perPage.size(); ++i) {
            const Page& p = ps[2 + i];
            // Numbering goes on from the header pages, which hold 0 and 1.
            EXPECT_EQ(p.seq, 2 + i);
            EXPECT_EQ(p.packets.size(), c.perPage[i]);
            EXPECT_EQ(p.lacing.size(), c.perPage[i] * c.lacingPerPacket);
            running += c.perPage[i] * 960;
            const bool last = i + 1 == c.perPage.size();
            EXPECT_EQ(p.flags, last ? 0x04 : 0);
            // Inner pages give the running total; the last gives the smaller of the two limits.
            // Sixty packets end at 48312 instead of 57600, while three packets end at 2880 because
            // there is no more sound to keep.
            EXPECT_EQ(p.granule, last ? std::min<uint64_t>(keep + 312, running) : running);
            EXPECT_EQ(p.crc, crcWithFieldZeroed(p.raw));
            EXPECT_EQ(p.serial, 77u);
        }
        EXPECT_EQ(ps.back().packets.back(), packets.back());
    }
    const auto ps = pages(OggOpus::mux(celtPackets(1, 255), 5, 16000, 0));
    EXPECT_EQ(ps[2].lacing, (std::vector<uint8_t>{255, 0}));
    EXPECT_EQ(ps[2].granule, 312u); // keep 0: only the pre-skip
}

TEST(OggOpus, PacketDurationsFromTheTableOfContents) {
    // Durations are in 48 kHz samples. The top five bits of the first byte select mode and frame
    // length, the low two the frame count: 0x09 is configuration 1 with code 1, so two frames of
    // 960 make 1920.
    const std::vector<std::pair<Bytes, std::optional<uint32_t>>> table = {
        {{0xF8}, 960},        // CELT 20 ms
        {{0xFB, 0x03}, 2880}, // CELT 20 ms, code 3, three frames
        {{0x0B}, std::nullopt},
        {{}, std::nullopt},
        {{0x00}, 480},        // SILK 10 ms
        {{0x18}, 2880},       // SILK 60 ms
        {{0x09}, 1920},       // SILK 20 ms, code 1: two frames
        {{0x60}, 480},        // hybrid 10 ms
        {{0x68}, 960},        // hybrid 20 ms
        {{0x80}, 120},        // CELT 2.5 ms
        {{0x4A, 0}, 1920},    // SILK config 9 (20 ms), code 2
    };
    for (const auto& [packet, samples] : table) {
        // An empty packet has no first byte to print, so -1 stands in for it.
        EXPECT_EQ(OggOpus::packetSamples(packet), samples) << int(packet.empty() ? -1 : packet[0]);
    }
}

TEST(OggOpus, ChecksumAndLittleEndian) {
    // CRC-32 with polynomial 0x04C11DB7, initial 0, no reflection and no final inversion.
    const std::string check = "123456789";
    EXPECT_EQ(OggOpus::crc(Bytes(check.begin(), check.end())), 0x89A1897Fu);
    // Entry 1 has a single bit that reaches the top only on the last of eight shifts, so the
    // polynomial is applied once and appears unchanged. A reflected table would differ.
    EXPECT_EQ(OggOpus::crcTable()[1], 0x04C11DB7u);
    EXPECT_EQ(OggOpus::le32(0x01020304), (std::array<uint8_t, 4>{4, 3, 2, 1}));
    EXPECT_EQ(OggOpus::le64(0x0102030405060708ull), (std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
}
