#pragma once
// 16 kHz mono float samples to one self-contained Ogg Opus stream in memory, the audio of one
// cloud transcription request. The Opus compression is handed in (PacketEncoder), so that this
// code needs no codec; the headers, pages, granule positions and checksums are our own.
//
// Thread contract: no shared mutable state apart from the CRC table, built once on first use.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct OggOpus {
    using Bytes = std::vector<uint8_t>;

    struct Encoded {
        Bytes data;
        double duration = 0; // seconds: input samples / 16,000
    };

    // Compresses 16 kHz mono samples into mono Opus packets with an encoder running at `rate` Hz,
    // `framesPerPacket` frames (at that rate) per packet and `bitRate` bit/s; covers the samples
    // plus the encoder's look-ahead. Nothing, with the error text set, when it fails.
    // platform::media::OpusEncoder::packets is the one the program uses.
    using PacketEncoder = std::function<std::vector<Bytes>(const std::vector<float>& samples, double rate,
                                                           uint32_t framesPerPacket, uint32_t bitRate,
                                                           std::string& error)>;

    struct Attempt {
        uint32_t rate;
        uint32_t framesPerPacket;
    };
    // Tried in order; the first that yields packets wins.
    static constexpr std::array<Attempt, 2> attempts{{{16000, 320}, {48000, 960}}};
    static constexpr uint32_t bitRate = 32000;
    // The encoder's look-ahead in 48 kHz samples (libopus: 6.5 ms at every rate).
    static constexpr uint16_t preSkip = 312;
    static constexpr uint32_t maxPacketSamples = 5760; // 120 ms at 48 kHz
    static constexpr uint32_t packetsPerPage = 50;
    static constexpr std::string_view vendor = "murmelo-mac";

    // Throws SessionError (encoderFailed) with the detail of the last attempt's failure.
    static Encoded encode(const std::vector<float>& samples, const PacketEncoder& opus);

    // One attempt: the encoder's packets, validated; throws SessionError (encoderFailed).
    static std::vector<Bytes> opusPackets(const std::vector<float>& samples, double rate, uint32_t framesPerPacket,
                                          const PacketEncoder& opus);
    // A packet's duration in 48 kHz samples from its table-of-contents byte; nothing for a packet
    // without one (empty, or frame-count code 3 without its count byte).
    static std::optional<uint32_t> packetSamples(std::span<const uint8_t> packet);
    static Bytes opusHead(uint32_t inputRate);
    static Bytes opusTags();
    // One page. Throws SessionError (encoderFailed) rather than write more than 255 lacing values.
    static Bytes page(const std::vector<Bytes>& packets, uint32_t serial, uint32_t seq, uint64_t granule, bool bos,
                      bool eos);
    // The whole stream: header pages, then audio pages of up to 50 packets; `keep` is the number of
    // 48 kHz samples the decoder is to play.
    static Bytes mux(const std::vector<Bytes>& packets, uint32_t serial, uint32_t inputRate, int64_t keep);
    static std::array<uint8_t, 4> le32(uint32_t value);
    static std::array<uint8_t, 8> le64(uint64_t value);
    // Ogg page checksum table: polynomial 0x04C11DB7, not reflected.
    static const std::array<uint32_t, 256>& crcTable();
    // Checksum of a whole page (its checksum field as it stands).
    static uint32_t crc(std::span<const uint8_t> bytes);
};

} // namespace murmelo
