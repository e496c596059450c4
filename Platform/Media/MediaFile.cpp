/*
 * Decodes one audio track of a media file to planar float frames: libavformat supplies packets,
 * libavcodec decodes them and libswresample converts the samples. open() lists the usable tracks
 * and selects one, which opens its decoder, settles the length and goes to frame 0. read() copies
 * out pending frames and calls decodeMore() when they run dry; alignPending() then trims the new
 * frames to a seek target. If timestamps cannot place that target, RestartDecode unwinds to
 * read(), which decodes again from the start and counts. Position, pending frames and end flags
 * describe the same point in the stream and have to change together.
 */
#include "Platform/Media/MediaFile.h"

#include "Platform/Media/LocalInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::media {
namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string failed(const char* call, int code) {
    return std::string(call) + " failed (" + std::to_string(code) + "): " + avError(code);
}

// FFmpeg's free functions take the address of a pointer in order to null it; here that is the
// deleter's own copy.
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// Data that ends this much before the stated length is a truncated file; less is codec padding.
constexpr double truncationToleranceSeconds = 0.25;
// Decoding starts this much before a seek target so that the decoder has settled.
constexpr double seekPrerollSeconds = 0.5;
// A run of undecodable packets this long ends decoding with an error.
constexpr int maxConsecutiveDecodeErrors = 16;

// FFmpeg reads the file through our own descriptor: the path is never taken as a URL, and only a
// regular file is opened.

} // namespace

struct MediaFile::Impl {
    std::string path;
    LocalInput local;
    AVFormatContext* format() const { return local.format(); }
    CodecPtr codec;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    SwrPtr swr; // sample-format conversion of decoded frames to planar float at the track's rate
    // The input format, rate and layout `swr` was built for; ensureSwr() builds a new converter
    // when a frame differs from them.
    int swrInFormat = -1;
    int swrInRate = 0;
    AVChannelLayout swrInLayout{};

    std::vector<AudioTrack> tracks;
    size_t selected = 0;
    AVStream* stream = nullptr;
    double rate = 0;
    uint32_t channels = 0;
    // Frames in the track. read() lowers it when decoding ends a little early.
    int64_t length = 0;
    bool lengthFromHeader = true; // false when counted from the packets

    int64_t position = 0;                   // next frame read() delivers
    std::vector<std::vector<float>> pending; // decoded frames not yet delivered
    // The frames from pendingOffset up to pendingFrames are still to be delivered; equal values
    // mean that none are left.
    size_t pendingOffset = 0;
    size_t pendingFrames = 0;
    // The three stages run dry in this order, and each may still hold audio when the one before it
    // has ended, so each has its own flag.
    bool demuxerDone = false;
    bool decoderDone = false;
    bool swrFlushed = false;
    int consecutiveErrors = 0;
    // Counted since the last rewind; 0 tells noteDecodeError() that no audio has come out yet.
    int64_t decodedFrames = 0;
    // After a seek: the frame the next delivered sample must be; frames before it are dropped.
    int64_t alignTarget = -1;
    int64_t countedFrame = -1; // frame number of the next decoded sample; -1 until a timestamp tells
    bool touched = true;       // packets have been read since the last rewind

    ~Impl() { av_channel_layout_uninit(&swrInLayout); }

    void openCodec() {
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            throw MediaError(MediaError::Kind::unsupportedCodec,
                             "No decoder for the audio codec " + std::string(avcodec_get_name(stream->codecpar->codec_id)) +
                                 " in " + path);
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec) throw MediaError(MediaError::Kind::unsupportedCodec, "avcodec_alloc_context3 failed");
        int rc = avcodec_parameters_to_context(codec.get(), stream->codecpar);
        if (rc < 0) throw MediaError(MediaError::Kind::unsupportedCodec, failed("avcodec_parameters_to_context", rc));
        // Tells the decoder the unit of the packets' timestamps, which it cannot learn from the
        // codec parameters.
        codec->pkt_timebase = stream->time_base;
        rc = avcodec_open2(codec.get(), decoder, nullptr);
        if (rc < 0) throw MediaError(MediaError::Kind::unsupportedCodec, failed("avcodec_open2", rc) + " for " + path);
        // ensureSwr() compares the input side alone, so a converter kept from another track could
        // go on delivering that track's rate and channel count.
        swr.reset();
        swrInFormat = -1;
    }

    // A missing timestamp counts as 0. With a time base of 1/48000, 96000 ticks are 2 s.
    double streamSeconds(int64_t ts) const {
        if (ts == AV_NOPTS_VALUE) return 0;
        return static_cast<double>(ts) * av_q2d(stream->time_base);
    }

    int64_t startTime() const { return stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time; }

    void select(size_t index) {
        selected = index;
        const AudioTrack& track = tracks[index];
        // Lets the demuxer drop the packets of other streams; decodeMore() still checks the stream
        // index of those that arrive.
        for (unsigned i = 0; i < format()->nb_streams; ++i)
            format()->streams[i]->discard = static_cast<int>(i) == track.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        stream = format()->streams[track.streamIndex];
        rate = track.sampleRate;
        channels = track.channelCount;
        openCodec();
        double seconds = track.duration;
        // A duration that libavformat estimated from the bit rate may be far off, so the packets
        // are counted instead, at the cost of reading through the whole file.
        lengthFromHeader = seconds > 0 && format()->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
        if (lengthFromHeader) {
            // 2.5 s at 44100 Hz gives 110250 frames.
            length = std::llround(seconds * rate);
        } else {
            length = countFrames();
        }
        // Comes last, as counting has moved the demuxer to the end. When the length came from the
        // header and no packet has been read, this does not seek at all.
        rewind();
    }

    // Sums the packet durations of the track: exact where the container only estimates.
    int64_t countFrames() {
        // Makes the rewind that follows seek back to the start.
        touched = true;
        int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        int64_t summed = 0;
        while (true) {
            int rc = av_read_frame(format(), packet.get());
            // An error ends the count just as the end of the file does; what was read so far
            // decides the length.
            if (rc < 0) break;
            if (packet->stream_index == stream->index) {
                if (packet->pts != AV_NOPTS_VALUE) {
                    // The smallest start and the largest end are kept, so the result does not
                    // depend on the packets coming in time order.
                    if (first == AV_NOPTS_VALUE || packet->pts < first) first = packet->pts;
                    int64_t e = packet->pts + packet->duration;
                    if (end == AV_NOPTS_VALUE || e > end) end = e;
                }
                summed += packet->duration;
            }
            av_packet_unref(packet.get());
        }
        // Packets from -1024 to 48000 with a start time of 0 give 48000 ticks, leaving out the
        // priming before the start. Without timestamps the summed durations have to do.
        int64_t ticks = (first != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE) ? end - std::max(first, startTime()) : summed;
        return std::max<int64_t>(0, std::llround(streamSeconds(ticks) * rate));
    }

    void resetDecoding() {
        // Also takes the decoder out of its drained state, so that it accepts packets again after
        // the end was reached.
        avcodec_flush_buffers(codec.get());
        // The converter may hold samples from the old position; dropping it keeps them out of the
        // new one.
        if (swr) swr_close(swr.get()), swrInFormat = -1, swr.reset();
        pending.clear();
        pendingOffset = pendingFrames = 0;
        demuxerDone = decoderDone = swrFlushed = false;
        consecutiveErrors = 0;
    }

    void seekStream(int64_t ts) {
        // The target is also the upper limit, so the demuxer is asked to land at or before it:
        // surplus frames can be dropped, but missed ones cannot be recovered.
        int rc = avformat_seek_file(format(), stream->index, std::numeric_limits<int64_t>::min(), ts, ts, 0);
        if (rc < 0 && ts < startTime()) { // some demuxers refuse times before the start
            ts = startTime();
            rc = avformat_seek_file(format(), stream->index, std::numeric_limits<int64_t>::min(), ts, ts, 0);
        }
        // Some demuxers support just the older call, which is tried last.
        if (rc < 0) rc = av_seek_frame(format(), stream->index, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0) throw MediaError(MediaError::Kind::readFailed, failed("avformat_seek_file", rc) + " in " + path);
        // Reached after a successful seek only. Where the next sample lies is not settled here, so
        // callers set alignTarget and countedFrame afterwards.
        resetDecoding();
    }

    // Back to frame 0. A fresh stream counts from its first decoded sample; after a seek the
    // timestamps tell, since decoders do not drop their priming samples again (AAC, Opus).
    // `counting` forces counting from the first sample (no usable timestamps).
    void rewind(bool counting = false) {
        // Remembered because the flag is cleared below, yet still decides between timestamps and
        // counting.
        const bool wasTouched = touched;
        // Aimed before the start so that packets with negative times (priming) are read too.
        if (touched)
            seekStream(startTime() - av_rescale_q(static_cast<int64_t>(seekPrerollSeconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                                                  stream->time_base));
        touched = false;
        position = 0;
        const bool byTimestamp = wasTouched && !counting;
        alignTarget = byTimestamp ? 0 : -1; // samples before the start (priming) are dropped
        // -1 lets the first decoded frame's timestamp set the number; 0 declares the first decoded
        // sample to be frame 0.
        countedFrame = byTimestamp ? -1 : 0;
        decodedFrames = 0;
    }

    void seek(int64_t target) {
        // The length itself is a valid target; reading from there delivers nothing.
        if (target < 0 || target > length)
            throw MediaError(MediaError::Kind::invalidArgument,
                             "Seek to frame " + std::to_string(target) + " outside 0..." + std::to_string(length));
        // Staying put keeps the pending frames and saves a seek with its preroll.
        if (target == position) return;
        // For frame 144000 at 48 kHz decoding starts at 3 - 0.5 = 2.5 s. For frame 10000 the
        // result is negative, so decoding starts from the beginning.
        double seconds = static_cast<double>(target) / rate - seekPrerollSeconds;
        if (seconds <= 0) {
            rewind();
            // rewind() has cleared the flag, which would make a later rewind skip its seek.
            touched = true;
            // Replaces the target rewind() has set, so the frames from the start up to this one
            // are decoded and dropped.
            alignTarget = target;
        } else {
            int64_t ts = startTime() + av_rescale_q(static_cast<int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                                                    stream->time_base);
            seekStream(ts);
            touched = true;
            alignTarget = target;
            countedFrame = -1; // known from the first decoded frame's timestamp
        }
        // Set last, because rewind() resets the position to 0.
        position = target;
    }

    void ensureSwr(const AVFrame* f) {
        AVChannelLayout in{};
        // A frame may state its channel count without an order, or not even the count; the usual
        // layout for that number stands in, as the converter needs a definite one.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0)
            av_channel_layout_default(&in, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : static_cast<int>(channels));
        else
            av_channel_layout_copy(&in, &f->ch_layout);
        // The compare function returns 0 for equal layouts. Reusing the converter also keeps the
        // samples it holds between frames.
        if (swr && f->format == swrInFormat && f->sample_rate == swrInRate && !av_channel_layout_compare(&in, &swrInLayout)) {
            av_channel_layout_uninit(&in);
            return;
        }
        AVChannelLayout out{};
        // The output follows the track and not the frame, so a stream that changes rate or
        // channels midway still fills the same planes.
        av_channel_layout_default(&out, static_cast<int>(channels));
        SwrContext* s = nullptr;
        int rc = swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_FLTP, static_cast<int>(rate), &in,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        if (rc >= 0) rc = swr_init(s);
        if (rc < 0) {
            swr_free(&s);
            av_channel_layout_uninit(&in);
            throw MediaError(MediaError::Kind::readFailed, failed("swr_init", rc) + " for " + path);
        }
        swr.reset(s);
        swrInFormat = f->format;
        swrInRate = f->sample_rate;
        av_channel_layout_uninit(&swrInLayout);
        // A plain assignment passes ownership of the layout's memory to the member, which is why
        // `in` is not released here.
        swrInLayout = in;
    }

    // Appends converted frames to the pending planes; `f` null drains the converter.
    size_t convert(const AVFrame* f) {
        int inFrames = f ? f->nb_samples : 0;
        // An upper bound that includes samples the converter still holds. The planes grow by this
        // much and are trimmed to the real count afterwards.
        int room = swr_get_out_samples(swr.get(), inFrames);
        if (room <= 0) return 0;
        std::vector<uint8_t*> planes(channels);
        for (uint32_t c = 0; c < channels; ++c) {
            pending[c].resize(pendingFrames + static_cast<size_t>(room));
            // Taken after the resize, which may move the plane's memory.
            planes[c] = reinterpret_cast<uint8_t*>(pending[c].data() + pendingFrames);
        }
        int n = swr_convert(swr.get(), planes.data(), room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                            inFrames);
        if (n < 0) throw MediaError(MediaError::Kind::readFailed, failed("swr_convert", n) + " for " + path);
        pendingFrames += static_cast<size_t>(n);
        for (uint32_t c = 0; c < channels; ++c) pending[c].resize(pendingFrames);
        return static_cast<size_t>(n);
    }

    // Drops frames before the seek target; the first frame after a seek tells where it lies.
    void alignPending(size_t added, const AVFrame* f) {
        // Reached with the first frames after a seek, whose place in the track is not known yet.
        if (countedFrame < 0) {
            int64_t ts = f ? f->best_effort_timestamp : AV_NOPTS_VALUE;
            if (ts == AV_NOPTS_VALUE) {
                // No timestamps to go by: decode from the start and count instead.
                int64_t target = alignTarget;
                touched = true;
                rewind(true);
                alignTarget = target;
                position = target;
                throw RestartDecode{};
            }
            // With a time base of 1/1000, a start time of 0 and a rate of 48000, timestamp 2500
            // places the first sample at frame 120000.
            countedFrame = std::llround(streamSeconds(ts - startTime()) * rate);
        }
        int64_t firstNew = countedFrame;
        // Advanced by all new frames before any are dropped, since it numbers decoded samples and
        // not delivered ones.
        countedFrame += static_cast<int64_t>(added);
        if (alignTarget < 0) return;
        if (firstNew > alignTarget) {
            // The demuxer landed after the target; start over from the beginning and count.
            int64_t target = alignTarget;
            touched = true;
            rewind(true);
            alignTarget = target;
            position = target;
            throw RestartDecode{};
        }
        size_t newStart = pendingFrames - added;
        // For target 1000 and blocks of 400 from frame 0, the first two blocks are dropped whole
        // and 200 frames of the third, whose other 200 begin exactly at the target.
        int64_t drop = std::min<int64_t>(alignTarget - firstNew, static_cast<int64_t>(added));
        for (uint32_t c = 0; c < channels; ++c)
            pending[c].erase(pending[c].begin() + static_cast<std::ptrdiff_t>(newStart),
                             pending[c].begin() + static_cast<std::ptrdiff_t>(newStart + drop));
        pendingFrames -= static_cast<size_t>(drop);
        // A block that ends right at the target leaves it set; the next one then drops 0 frames
        // and clears it.
        if (firstNew + static_cast<int64_t>(added) > alignTarget) alignTarget = -1;
    }

    // Carries no data: the stream is already rewound and the target set when it is thrown, so the
    // catcher just has to decode again.
    struct RestartDecode {};

    // Decodes until some frames are pending or the track has ended. False at the end.
    bool decodeMore() {
        while (true) {
            // The decoder is empty, but the converter may still hold the last samples. They are
            // drained once, and the flag is set first so that the next call reports the end.
            if (decoderDone) {
                if (swrFlushed || !swr) return false;
                swrFlushed = true;
                size_t added = convert(nullptr);
                if (added) {
                    alignPending(added, nullptr);
                    if (pendingFrames > pendingOffset) return true;
                }
                return false;
            }
            // Asks for output before feeding input, because one packet can yield several frames.
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) {
                consecutiveErrors = 0;
                ensureSwr(frame.get());
                decodedFrames += frame->nb_samples;
                size_t added = convert(frame.get());
                alignPending(added, frame.get());
                av_frame_unref(frame.get());
                // A frame that lies wholly before the seek target leaves nothing pending, so
                // decoding goes on.
                if (pendingFrames > pendingOffset) return true;
                continue;
            }
            if (rc == AVERROR_EOF) {
                decoderDone = true;
                continue;
            }
            // AVERROR(EAGAIN) is no failure; it means the decoder needs another packet first.
            if (rc != AVERROR(EAGAIN)) {
                noteDecodeError(rc, "avcodec_receive_frame");
                continue;
            }
            if (demuxerDone) {
                decoderDone = true; // the decoder wants input but none is left
                continue;
            }
            touched = true;
            rc = av_read_frame(format(), packet.get());
            // A read error with the input at its end counts as the end of the track; read() then
            // judges whether too much is missing.
            if (rc == AVERROR_EOF || (rc < 0 && format()->pb && avio_feof(format()->pb))) {
                demuxerDone = true;
                // A null packet starts draining, so that the decoder gives out the frames it has
                // held back.
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (rc < 0) throw MediaError(MediaError::Kind::readFailed, failed("av_read_frame", rc) + " in " + path);
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            rc = avcodec_send_packet(codec.get(), packet.get());
            // The decoder keeps its own reference to the data it needs, so the packet can be
            // released whatever the result was.
            av_packet_unref(packet.get());
            if (rc < 0 && rc != AVERROR(EAGAIN)) noteDecodeError(rc, "avcodec_send_packet");
        }
    }

    // Isolated damaged packets are skipped as players do; a run of them, or damage before any
    // audio could be decoded, is a decoding failure.
    void noteDecodeError(int rc, const char* call) {
        // Each decoded frame resets this counter. Once audio has been decoded, 15 errors in a row
        // are passed over and the 16th throws; before that, the first one does.
        ++consecutiveErrors;
        if (consecutiveErrors >= maxConsecutiveDecodeErrors || decodedFrames == 0)
            throw MediaError(MediaError::Kind::readFailed, "Decoding " + path + ": " + failed(call, rc));
    }

    uint32_t read(float* const* planes, uint32_t maxFrames) {
        uint32_t done = 0;
        pending.resize(channels);
        while (done < maxFrames && position < length) {
            // Everything decoded so far has been delivered, so the planes can be emptied and
            // filled from the front.
            if (pendingFrames == pendingOffset) {
                pending.assign(channels, {});
                pendingOffset = pendingFrames = 0;
                bool more = false;
                // Runs at most twice: after a restart the samples are counted from frame 0, so the
                // target can no longer be overshot or lack a number.
                while (true) {
                    try {
                        more = decodeMore();
                        break;
                    } catch (const RestartDecode&) {
                        // The rewind has cleared the list of planes, and convert() needs one per
                        // channel.
                        pending.assign(channels, {});
                    }
                }
                if (!more) {
                    // At 48 kHz and a length of 480000, ending at frame 470000 lacks 0.21 s and is
                    // accepted, while ending at 460000 lacks 0.42 s and throws. A length counted
                    // from the packets is not held to this.
                    if (lengthFromHeader && static_cast<double>(length - position) / rate > truncationToleranceSeconds)
                        throw MediaError(MediaError::Kind::truncated,
                                         "The audio data of " + path + " ends at " + std::to_string(position / rate) +
                                             " s, before its stated length of " + std::to_string(length / rate) + " s");
                    length = position; // padding the container counted: the audio ends here
                    break;
                }
            }
            // Limited by the caller's room, the frames at hand and the stated length, so decoded
            // frames beyond the length are not delivered.
            int64_t n = std::min<int64_t>({static_cast<int64_t>(maxFrames - done),
                                           static_cast<int64_t>(pendingFrames - pendingOffset), length - position});
            for (uint32_t c = 0; c < channels; ++c)
                std::memcpy(planes[c] + done, pending[c].data() + pendingOffset, static_cast<size_t>(n) * sizeof(float));
            pendingOffset += static_cast<size_t>(n);
            done += static_cast<uint32_t>(n);
            position += n;
        }
        return done;
    }
};

MediaFile::MediaFile() : impl_(std::make_unique<Impl>()) {}
MediaFile::~MediaFile() = default;

std::unique_ptr<MediaFile> MediaFile::open(const std::string& path) {
    // FFmpeg's own console messages: every failure reaches the caller as a MediaError instead.
    static std::once_flag quiet;
    // The log level applies to the whole process, so setting it once is enough, and call_once
    // keeps concurrent opens from racing.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    std::unique_ptr<MediaFile> file(new MediaFile());
    Impl& d = *file->impl_;
    d.path = path;
    d.local.open(path);
    AVFormatContext* raw = d.format();
    // avformat_find_stream_info() keeps the packets it reads for later delivery, so the first read
    // still starts at the beginning and no seek is needed.
    d.touched = false;
    int rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) throw MediaError(MediaError::Kind::cannotOpen, "Cannot read " + path + ": " + failed("avformat_find_stream_info", rc));
    // May be negative when no stream suits; no index matches then, and the first listed track is
    // selected.
    int best = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    size_t bestIndex = 0;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* s = raw->streams[i];
        const AVCodecParameters* p = s->codecpar;
        // Audio streams without a rate or channel count are left out, since frames could not be
        // counted or laid out for them.
        if (p->codec_type != AVMEDIA_TYPE_AUDIO || p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0) continue;
        AudioTrack t;
        t.streamIndex = static_cast<int>(i);
        t.codec = avcodec_get_name(p->codec_id);
        t.sampleRate = p->sample_rate;
        t.channelCount = static_cast<uint32_t>(p->ch_layout.nb_channels);
        // The stream's own duration is preferred to the container's, which may cover longer
        // streams. With neither known, select() counts the packets.
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            t.duration = static_cast<double>(s->duration) * av_q2d(s->time_base);
        else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
            t.duration = static_cast<double>(raw->duration) / AV_TIME_BASE;
        t.isDefault = (s->disposition & AV_DISPOSITION_DEFAULT) != 0;
        // An index into `tracks`, not a stream number: with video as stream 0 and audio as streams
        // 1 and 2, a best stream of 2 gives index 1.
        if (static_cast<int>(i) == best) bestIndex = d.tracks.size();
        d.tracks.push_back(t);
    }
    if (d.tracks.empty()) throw MediaError(MediaError::Kind::noAudioTrack, "No audio track in " + path);
    d.select(bestIndex);
    return file;
}

const std::string& MediaFile::path() const { return impl_->path; }
// An unknown duration is reported as 0.
double MediaFile::duration() const {
    return impl_->format()->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(impl_->format()->duration) / AV_TIME_BASE;
}
const std::vector<AudioTrack>& MediaFile::audioTracks() const { return impl_->tracks; }
size_t MediaFile::selectedTrack() const { return impl_->selected; }
void MediaFile::selectAudioTrack(size_t index) {
    if (index >= impl_->tracks.size())
        throw MediaError(MediaError::Kind::invalidArgument, "No audio track " + std::to_string(index) + " in " + impl_->path);
    // Opens the other track's decoder and returns to frame 0; rate, channel count and length may
    // all change.
    impl_->select(index);
}
double MediaFile::sampleRate() const { return impl_->rate; }
uint32_t MediaFile::channelCount() const { return impl_->channels; }
int64_t MediaFile::length() const { return impl_->length; }
int64_t MediaFile::position() const { return impl_->position; }
void MediaFile::seek(int64_t frame) { impl_->seek(frame); }
uint32_t MediaFile::read(float* const* planes, uint32_t maxFrames) { return impl_->read(planes, maxFrames); }

} // namespace platform::media
