/*
 * Opens a local file through LocalInput, lets FFmpeg read its stream information and counts the
 * audio and video streams. Protection is judged from stream side data and the decoder lookup
 * first, and from the opening packets only when those show nothing. The duration is the
 * container's own unless FFmpeg derived it from the bit rate; then a walk over the packets may
 * replace it. Both packet scans advance the same format context, so the rewind between them
 * matters.
 */
#include "Platform/Media/MediaProbe.h"

#include "Platform/Media/LocalInput.h"
#include "Platform/Media/MediaFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cmath>
#include <limits>

namespace platform::media {

namespace {

bool isEncrypted(const AVStream* st) {
    size_t size = 0;
    return av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, &size) != nullptr ||
           av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INFO, &size) != nullptr;
}

// Encrypted MP4 audio (CENC) announces itself per packet, not per stream: looks at the first few
// packets of the audio streams.
bool packetsEncrypted(AVFormatContext* fmt) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return false;
    bool encrypted = false;
    // The limit of 32 counts packets of all streams, not just audio ones. The demuxer is left
    // behind the packets read, so the caller has to seek back.
    for (int n = 0; n < 32 && !encrypted && av_read_frame(fmt, pkt) >= 0; ++n) {
        if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            size_t size = 0;
            encrypted = av_packet_get_side_data(pkt, AV_PKT_DATA_ENCRYPTION_INFO, &size) != nullptr;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return encrypted;
}

// Sums the audio stream's packet spans: used when the container only guessed its duration from
// the bit rate (a VBR MP3 without a header). Reads packets without decoding them.
double countedDuration(AVFormatContext* fmt, int index) {
    const AVStream* st = fmt->streams[index];
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    int64_t end = AV_NOPTS_VALUE;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return std::numeric_limits<double>::quiet_NaN();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE) {
            // Keeps the largest end seen, because timestamps need not rise from packet to packet.
            // With a time base of 1/1000, a start of 100 and a last packet at 5000 lasting 26, the
            // end is 5026 and the result 4.926 seconds.
            int64_t e = pkt->pts + (pkt->duration > 0 ? pkt->duration : 0);
            if (end == AV_NOPTS_VALUE || e > end) end = e;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // No packet carried a timestamp; NaN makes probeMedia keep the container's estimate.
    if (end == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(end - start) * av_q2d(st->time_base);
}

} // namespace

MediaProbeResult probeMedia(const std::string& path) {
    MediaProbeResult result;
    // Set before the early returns, so a file that fails to open reports an unknown duration, not
    // zero.
    result.durationSec = std::numeric_limits<double>::quiet_NaN();
    av_log_set_level(AV_LOG_QUIET);
    LocalInput input;
    try {
        input.open(path);
    } catch (const MediaError&) {
        return result;
    }
    AVFormatContext* fmt = input.format();
    if (avformat_find_stream_info(fmt, nullptr) < 0) return result;
    result.opened = true;
    int firstAudio = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            ++result.audioTracks;
            if (firstAudio < 0) firstAudio = static_cast<int>(i);
            // One such stream marks the whole file, even if other audio tracks could be decoded.
            if (isEncrypted(st) || !avcodec_find_decoder(st->codecpar->codec_id)) result.audioProtected = true;
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ++result.videoTracks;
            break;
        default:
            break;
        }
    }
    if (firstAudio >= 0 && !result.audioProtected) {
        result.audioProtected = packetsEncrypted(fmt);
        // Without this, a file of fewer than 32 packets would already be at its end and
        // countedDuration would find nothing to count.
        av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    }
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration >= 0)
        result.durationSec = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    if (fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && firstAudio >= 0) {
        double counted = countedDuration(fmt, firstAudio);
        if (std::isfinite(counted)) result.durationSec = counted;
    }
    return result;
}

} // namespace platform::media
