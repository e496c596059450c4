/*
 * Cuts each source's live audio into chunks, sends every chunk on a thread of its own and turns
 * the answers into rows for the delegate. Audio passes from append() through submit() and
 * dispatch() to finished(), which runs back on the queue; a chunk that failed for the moment waits
 * in held_ until the next submit() or finish(). pending_ counts the requests under way, and
 * engineFinished() goes out once finish() has run and that count is zero. The members have no
 * lock, so code that changes them must stay on the queue.
 */
#include "Murmelo/Cloud/CloudEngine.h"

#include "Murmelo/Shared/AppLog.h"
#include "MurmeloCore/Cloud/ContextTail.h"
#include "MurmeloCore/Cloud/LanguageCode.h"
#include "MurmeloCore/Cloud/OggOpus.h"
#include "MurmeloCore/Shared/DashCleanup.h"
#include "MurmeloCore/Shared/SessionError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Media/OpusEncoder.h"

#include <cmath>
#include <thread>

namespace murmelo {

namespace {

std::string newJob() { return platform::foundation::lowercased(platform::foundation::UUID::random().string()); }

// The first `count` code points.
std::string prefix(const std::string& text, size_t count) {
    // nextCodePoint moves offset past one whole character, so the cut never lands inside a
    // multi-byte sequence; a shorter text comes back whole.
    size_t offset = 0;
    for (size_t n = 0; n < count && offset < text.size(); ++n) platform::foundation::nextCodePoint(text, offset);
    return text.substr(0, offset);
}

float rms(const float* samples, size_t count) {
    // An empty range counts as silence and must not reach the division.
    if (count == 0) return 0;
    float sum = 0;
    for (size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    return std::sqrt(sum / float(count));
}

} // namespace

CloudEngine::CloudEngine(std::optional<std::string> lang, const std::string& appName, const std::string& appId,
                         const std::string& serverKey, Queue queue, bool configured, Call call, Encoder encoder)
    : queue_(std::move(queue)), call_(std::move(call)), encoder_(std::move(encoder)), job_(newJob()) {
    if (!configured) throw SessionError(ErrorCode::cloudUnavailable, "not configured");
    // An empty language is treated like none, so no hint is sent.
    if (lang && !lang->empty()) langHint_ = lang;
    // "Live audio: " takes 12 of the 200 code points, which leaves 188 for the application's name.
    topic_ = prefix("Live audio: " + appName, 200);
    videoKey_ = "mac-app|" + appId + "|" + serverKey;
    if (!encoder_) {
        encoder_ = [](const std::vector<float>& samples) {
            auto encoded = OggOpus::encode(samples, platform::media::OpusEncoder::packets);
            return std::pair{std::move(encoded.data), encoded.duration};
        };
    }
}

int64_t CloudEngine::quietestCut(const std::vector<float>& samples, int64_t from, int64_t to) {
    constexpr int64_t window = 4000, step = 800;
    int64_t best = -1;
    float bestRms = 0;
    // With from 160000 and to 320000 the last window starts at 316000, so the cut falls between
    // 162000 and 318000 and both sides keep some audio.
    for (int64_t start = from; start + window <= to; start += step) {
        float value = rms(samples.data() + start, window);
        if (best < 0 || value < bestRms) {
            best = start;
            bestRms = value;
        }
    }
    // When no window fits, the cut is `to` itself: the whole buffer becomes the chunk.
    return best < 0 ? to : best + window / 2;
}

void CloudEngine::append(std::span<const float> samples, Source source, int64_t offset) {
    if (stopped_) return;
    auto [it, added] = lanes_.try_emplace(source);
    Lane& lane = it->second;
    // The caller's offset counts only while the lane is empty; after that the lane keeps its own
    // position, moved on by each cut, so samples must arrive without gaps.
    if (lane.samples.empty()) lane.offset = offset;
    lane.samples.insert(lane.samples.end(), samples.begin(), samples.end());
    if (int64_t(lane.samples.size()) > cutAbove) {
        const int64_t cut = quietestCut(lane.samples, cutFrom, int64_t(lane.samples.size()));
        std::vector<float> chunk(lane.samples.begin(), lane.samples.begin() + cut);
        lane.samples.erase(lane.samples.begin(), lane.samples.begin() + cut);
        // The chunk keeps the old offset and the remainder starts at the cut: a lane at 0 cut at
        // 200000 sends a chunk at 0 and goes on at 200000.
        const int64_t chunkOffset = lane.offset;
        lane.offset += cut;
        submit(std::move(chunk), source, chunkOffset);
    }
}

void CloudEngine::submit(std::vector<float> samples, Source source, int64_t offset) {
    if (samples.empty()) return;
    // Near-silent audio is left out before a number is taken, so silence makes no gap in the chunk
    // or row numbers.
    if (rms(samples.data(), samples.size()) < silentRms) return;
    // The chunk number restarts with a new job while the row number runs on, which keeps row ids
    // unique across jobs: after 1,000 chunks the next one is chunk 0 of the new job but row 1000.
    if (nextChunk_ >= chunksPerJob) {
        job_ = newJob();
        nextChunk_ = 0;
    }
    Sent sent;
    sent.request.job = job_;
    sent.request.chunk = nextChunk_++;
    sent.row = sentChunks_++;
    sent.source = source;
    // Samples to seconds at 16 kHz: offset 200000 gives a base of 12.5 s, which finished() adds to
    // the segment times.
    sent.base = double(offset) / 16000.0;

    // Encoding runs on the queue before pending_ is raised. A failure is reported as fatal and the
    // chunk is given up, so it cannot hold back engineFinished().
    try {
        auto [ogg, duration] = encoder_(samples);
        sent.request.ogg = std::move(ogg);
        sent.request.durationSec = duration;
    } catch (const SessionError& error) {
        if (auto sink = delegate_.lock()) sink->engine(ErrorCode::encoderFailed, error.detail.value_or(error.what()), true);
        return;
    } catch (const std::exception& error) {
        if (auto sink = delegate_.lock()) sink->engine(ErrorCode::encoderFailed, std::string(error.what()), true);
        return;
    }
    sent.request.videoKey = videoKey_;
    sent.request.langHint = langHint_;
    // The context is what answers have brought for this source so far; chunks still under way are
    // not in it.
    if (auto lane = lanes_.find(source); lane != lanes_.end()) {
        sent.request.context = ContextTail::trim(lane->second.tail, ContextTail::maxUTF16);
    }
    sent.request.topic = topic_;
    // Chunks that failed before go first, so that they keep their place before this one.
    sendHeld(false);
    dispatch(std::move(sent));
}

void CloudEngine::dispatch(Sent sent) {
    // Counted before the thread starts, so checkFinished() cannot see zero while this request is
    // on its way.
    ++pending_;
    if (auto sink = delegate_.lock()) sink->engine(int(pending_));
    // shared_from_this() needs an engine owned by a shared_ptr. Several of these threads can run
    // at once, so call_ must bear concurrent calls, and answers may come back in another order
    // than the chunks went out.
    std::thread([self = shared_from_this(), sent = std::move(sent)]() mutable {
        auto outcome = self->call_(sent.request);
        // A separate copy of the queue pointer is needed because self is moved into the block
        // handed to async().
        auto queue = self->queue_;
        queue->async([self = std::move(self), outcome = std::move(outcome), sent = std::move(sent)]() mutable {
            self->finished(outcome, std::move(sent));
        });
    }).detach();
}

void CloudEngine::sendHeld(bool lastTry) {
    auto held = std::move(held_);
    held_.clear();
    for (auto& sent : held) {
        sent.lastTry = lastTry;
        dispatch(std::move(sent));
    }
}

void CloudEngine::finished(const TranscribeWire::Outcome& outcome, Sent sent) {
    pending_ = std::max<int64_t>(0, pending_ - 1);
    auto sink = delegate_.lock();
    if (sink) sink->engine(int(pending_));

    if (auto* ok = std::get_if<TranscribeWire::Ok>(&outcome)) {
        // A success ends the run of failures, so the next failure of either kind is reported
        // again.
        networkReported_ = false;
        authReported_ = false;
        auto lang = CloudLang::shortCode(ok->lang);
        if (!lang) lang = langHint_;
        std::string joined;
        for (size_t i = 0; i < ok->segments.size(); ++i) {
            const auto& segment = ok->segments[i];
            std::string text = Dashes::trimJS(segment.text);
            if (text.empty()) continue;
            Row row;
            // The index also counts segments skipped as empty: with the second of three empty, row
            // 4 yields "c4-0" and "c4-2".
            row.id = "c" + std::to_string(sent.row) + "-" + std::to_string(i);
            row.source = sent.source;
            row.start = segment.start + sent.base;
            row.end = std::max(segment.start, segment.end) + sent.base;
            row.text = text;
            row.final = true;
            row.lang = lang;
            if (sink) sink->engine(row);
            joined += (joined.empty() ? "" : " ") + text;
        }
        // After finish() or discardUnsent() the lane may be gone; the rows still went out, and
        // there is no tail left to extend.
        if (auto lane = lanes_.find(sent.source); !joined.empty() && lane != lanes_.end()) {
            lane->second.tail = ContextTail::trim(lane->second.tail + " " + joined, ContextTail::maxUTF16);
        }
    } else if (std::holds_alternative<TranscribeWire::Retry>(outcome) || std::holds_alternative<TranscribeWire::Auth>(outcome)) {
        const bool auth = std::holds_alternative<TranscribeWire::Auth>(outcome);
        bool& reported = auth ? authReported_ : networkReported_;
        if (!reported) {
            reported = true;
            if (sink) {
                if (auth) {
                    sink->engine(ErrorCode::failed, std::string("auth"), false);
                } else {
                    sink->engine(ErrorCode::network, std::nullopt, false);
                }
            }
        }
        if (sent.lastTry) {
            mrmLog("cloud: chunk " + std::to_string(sent.row) + " could not be sent, dropped");
        } else if (stopped_) {
            // dispatch() raises pending_ again before checkFinished() below looks at it, so the
            // end is not announced ahead of this last try.
            sent.lastTry = true;
            dispatch(std::move(sent));
        } else {
            // When the list is full the oldest chunk gives way to the newest.
            if (held_.size() >= maxHeld) {
                mrmLog("cloud: chunk " + std::to_string(held_.front().row) + " waited too long to be sent again, dropped");
                held_.erase(held_.begin());
            }
            held_.push_back(std::move(sent));
        }
    } else if (auto* stop = std::get_if<TranscribeWire::Stop>(&outcome)) {
        if (sink) sink->engine(stop->code, stop->detail, true);
    }
    checkFinished();
}

void CloudEngine::finish() {
    // Set first, so later audio is ignored and a failure from now on leads to a last try instead
    // of held_. Held chunks go out before the remainders because they are older.
    stopped_ = true;
    sendHeld(true);
    for (auto& [source, lane] : lanes_) {
        // Less than 1 s of remaining audio is not sent. submit() still finds the lane's tail here,
        // since the lanes are cleared after the loop.
        if (int64_t(lane.samples.size()) >= finalMinimum) submit(std::move(lane.samples), source, lane.offset);
    }
    lanes_.clear();
    // With nothing under way no answer will come to trigger the check, so it is made here too.
    checkFinished();
}

void CloudEngine::discardUnsent() {
    // Requests already under way are not cancelled; pending_ still counts them and their rows are
    // still delivered.
    lanes_.clear();
    held_.clear();
}

void CloudEngine::checkFinished() {
    // Reached after every answer and from finish(); finishedSent_ keeps the end from being
    // announced twice.
    if (!stopped_ || pending_ != 0 || finishedSent_) return;
    finishedSent_ = true;
    if (auto sink = delegate_.lock()) sink->engineFinished();
}

} // namespace murmelo
