/*
 * Packs 16 kHz samples into an Ogg Opus stream held in memory. encode() gets packets from the
 * encoder handed to it, trying the configured rates in turn, and mux() wraps them in two header
 * pages and the audio pages. packetSamples() reads each packet's duration, which both validates
 * the packet and advances the granule position. page() writes every page, fills in its checksum
 * last, and refuses one whose lacing would overflow.
 */
#include "MurmeloCore/Cloud/OggOpus.h"

#include "MurmeloCore/Shared/SessionError.h"

#include <algorithm>
#include <random>

namespace murmelo {

namespace {

[[noreturn]] void fail(std::string detail) { throw SessionError(ErrorCode::encoderFailed, std::move(detail)); }

// A packet ends with a lacing value below 255, so an exact multiple needs an extra zero: 254 bytes
// take one value, 255 bytes take two.
constexpr size_t lacingCount(size_t bytes) { return bytes / 255 + 1; }

// A packet counts toward granules only with a valid duration.
uint64_t countedSamples(const OggOpus::Bytes& packet) {
    auto n = OggOpus::packetSamples(packet);
    return n && *n <= OggOpus::maxPacketSamples ? *n : 0;
}

// Byte by byte: GCC 12 at -O3 warns falsely about the bounds of a range insert behind a short header.
void append(OggOpus::Bytes& out, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) out.push_back(b);
}

uint32_t randomSerial() {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> pick(0, 4294967294u);
    // The draw stops one below the largest 32-bit value, so adding 1 cannot wrap and the serial is
    // never zero.
    return pick(device) + 1;
}

} // namespace

OggOpus::Encoded OggOpus::encode(const std::vector<float>& samples, const PacketEncoder& opus) {
    std::vector<Bytes> packets;
    uint32_t inputRate = 0;
    for (size_t i = 0; i < attempts.size(); ++i) {
        try {
            packets = opusPackets(samples, attempts[i].rate, attempts[i].framesPerPacket, opus);
            inputRate = attempts[i].rate;
            break;
        } catch (const SessionError&) {
            // A failed attempt is swallowed while another remains; the last one's error reaches
            // the caller.
            if (i + 1 == attempts.size()) throw;
        }
    }
    Encoded out;
    // Granules count at 48 kHz whatever rate the encoder ran at, hence three for each 16 kHz
    // sample.
    out.data = mux(packets, randomSerial(), inputRate, static_cast<int64_t>(samples.size()) * 3);
    out.duration = static_cast<double>(samples.size()) / 16000.0;
    return out;
}

// An encoder that was not supplied counts as one that returned no packets. An error text fails the
// attempt even if packets came with it.
std::vector<OggOpus::Bytes> OggOpus::opusPackets(const std::vector<float>& samples, double rate,
                                                 uint32_t framesPerPacket, const PacketEncoder& opus) {
    if (samples.empty()) fail("empty");
    std::string error;
    std::vector<Bytes> packets = opus ? opus(samples, rate, framesPerPacket, bitRate, error) : std::vector<Bytes>{};
    if (!error.empty()) fail(error);
    if (packets.empty()) fail("bad Opus packets");
    for (const Bytes& p : packets) {
        auto n = packetSamples(p);
        // A packet too long for the lacing of one page is refused here as well.
        if (!n || *n < 1 || *n > maxPacketSamples || lacingCount(p.size()) > 255) fail("bad Opus packets");
    }
    return packets;
}

// The first byte holds the configuration in its upper five bits and the frame-count code in its
// lower two. For 0xFC these are 31 and 0: one frame of 960 samples, or 20 ms.
std::optional<uint32_t> OggOpus::packetSamples(std::span<const uint8_t> packet) {
    if (packet.empty()) return std::nullopt;
    const uint32_t config = packet[0] >> 3;
    const uint32_t code = packet[0] & 3;
    uint32_t frameSize;
    if (config < 12) {
        static constexpr uint32_t silk[4] = {480, 960, 1920, 2880};
        frameSize = silk[config & 3];
    } else if (config < 16) {
        frameSize = (config & 1) ? 960 : 480;
    } else {
        static constexpr uint32_t celt[4] = {120, 240, 480, 960};
        frameSize = celt[config & 3];
    }
    uint32_t frames;
    if (code == 0) {
        frames = 1;
    } else if (code != 3) {
        frames = 2;
    } else {
        if (packet.size() < 2) return std::nullopt;
        // The count byte can say 0 or up to 63 frames, so the result may be zero or beyond the
        // longest valid packet. Callers check the range.
        frames = packet[1] & 0x3F;
    }
    return frameSize * frames;
}

OggOpus::Bytes OggOpus::opusHead(uint32_t inputRate) {
    // The two ones are the format version and the channel count; the pre-skip follows with its low
    // byte first.
    Bytes out{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, preSkip & 0xFF, preSkip >> 8};
    append(out, le32(inputRate));
    append(out, std::array<uint8_t, 3>{0, 0, 0});
    return out;
}

OggOpus::Bytes OggOpus::opusTags() {
    Bytes out{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    append(out, le32(static_cast<uint32_t>(vendor.size())));
    for (char c : vendor) out.push_back(static_cast<uint8_t>(c));
    append(out, le32(0));
    return out;
}

OggOpus::Bytes OggOpus::page(const std::vector<Bytes>& packets, uint32_t serial, uint32_t seq, uint64_t granule,
                             bool bos, bool eos) {
    size_t lacing = 0;
    size_t body = 0;
    for (const Bytes& p : packets) {
        lacing += lacingCount(p.size());
        body += p.size();
    }
    if (lacing > 255) fail("bad Opus packets");
    Bytes out{'O', 'g', 'g', 'S', 0, static_cast<uint8_t>((bos ? 0x02 : 0) | (eos ? 0x04 : 0))};
    out.reserve(27 + lacing + body);
    append(out, le64(granule));
    append(out, le32(serial));
    append(out, le32(seq));
    // The checksum field must be zero while the checksum is computed. The result then goes in at
    // offset 22, after 4 + 1 + 1 + 8 + 4 + 4 bytes of header.
    append(out, le32(0));
    out.push_back(static_cast<uint8_t>(lacing));
    for (const Bytes& p : packets) {
        // A packet of 600 bytes gives 255, 255 and 90. The remainder is written even when it is
        // zero, as it marks the packet's end.
        out.insert(out.end(), p.size() / 255, 255);
        out.push_back(static_cast<uint8_t>(p.size() % 255));
    }
    for (const Bytes& p : packets) append(out, p);
    const auto sum = le32(crc(out));
    std::copy(sum.begin(), sum.end(), out.begin() + 22);
    return out;
}

OggOpus::Bytes OggOpus::mux(const std::vector<Bytes>& packets, uint32_t serial, uint32_t inputRate, int64_t keep) {
    Bytes out = page({opusHead(inputRate)}, serial, 0, 0, true, false);
    append(out, page({opusTags()}, serial, 1, 0, false, false));

    uint64_t total = 0;
    for (const Bytes& p : packets) total += countedSamples(p);
    // The final granule trims the encoder's padding. One second of input keeps 48,000 samples,
    // plus 312 of pre-skip gives 48,312; if 51 packets of 960 hold 48,960, the decoder drops the
    // last 648. The position never exceeds what the packets contain.
    const uint64_t endGranule = std::min(static_cast<uint64_t>(std::max<int64_t>(keep, 0)) + preSkip, total);

    uint32_t seq = 2;
    uint64_t granule = 0;
    std::vector<Bytes> onPage;
    size_t lacing = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        // The page is written before a packet that would take it past 255 lacing values, so no
        // packet is split across pages.
        if (!onPage.empty() && lacing + lacingCount(p.size()) > 255) {
            append(out, page(onPage, serial, seq++, granule, false, false));
            onPage.clear();
            lacing = 0;
        }
        onPage.push_back(p);
        lacing += lacingCount(p.size());
        granule += countedSamples(p);
        // Tested before the page-full case, so the last packet always lands on the page with the
        // end flag, even when it is the fiftieth there.
        if (i + 1 == packets.size()) {
            append(out, page(onPage, serial, seq++, endGranule, false, true));
        } else if (onPage.size() == packetsPerPage) {
            append(out, page(onPage, serial, seq++, granule, false, false));
            onPage.clear();
            lacing = 0;
        }
    }
    return out;
}

std::array<uint8_t, 4> OggOpus::le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::array<uint8_t, 8> OggOpus::le64(uint64_t v) {
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

const std::array<uint32_t, 256>& OggOpus::crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            // Each entry is the remainder for one leading byte, worked out from the top bit down
            // to match the left shifts in crc().
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t OggOpus::crc(std::span<const uint8_t> bytes) {
    const auto& table = crcTable();
    uint32_t c = 0;
    for (uint8_t b : bytes) c = table[((c >> 24) ^ b) & 0xFF] ^ (c << 8);
    return c;
}

} // namespace murmelo
