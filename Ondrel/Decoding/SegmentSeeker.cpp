/*
 * Turns the decoded tokens of one audio window into timed segments and the sample position where
 * the next window starts. A window judged silent returns early without a segment list. Otherwise
 * two adjacent timestamp tokens mark a cut, and each slice between cuts becomes a segment timed by
 * its first and last timestamp; without such a pair the whole window is one segment. How the token
 * list ends then decides how far to advance. Seek positions count samples, while segment times are
 * seconds from the start of the audio.
 */
#include "Ondrel/Decoding/SegmentSeeker.h"

#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/DecodingState.h"
#include "Ondrel/Core/WhisperTokenizer.h"

#include <algorithm>

namespace ondrel {

namespace {

constexpr float secondsPerTimeToken = 0.02f;

// Seconds from the window start: the token 50 above timeToken gives 1.0, and timeToken itself
// gives 0.
float tokenSeconds(int64_t token, int64_t timeToken) {
    return float(token - timeToken) * secondsPerTimeToken;
}

// Samples from the window start to a timestamp token, in float and truncated toward zero.
int64_t tokenSamples(int64_t token, int64_t timeToken, int64_t sampleRate) {
    return int64_t(tokenSeconds(token, timeToken) * float(sampleRate));
}

} // namespace

// Returns the next seek position with the segments; nullopt there means the window was skipped as
// silence. An empty token list that is not skipped still yields one segment, without tokens and as
// long as the window. sampleRate is a divisor and must not be 0.
SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                             const DecodingOptions& options, int64_t allSegmentsCount,
                                                             int64_t currentSeek, int64_t segmentSize,
                                                             int64_t sampleRate, int64_t timeToken,
                                                             int64_t /*specialToken*/,
                                                             const WhisperTokenizer& tokenizer) const {
    // Silence, unless the decoder was confident about what it heard.
    if (options.noSpeechThreshold && decodingResult.noSpeechProb > *options.noSpeechThreshold) {
        // Without a logProbThreshold nothing counts as confident, and the no-speech figure alone
        // skips the window. With thresholds 0.6 and -1.0, a no-speech figure of 0.7 and an average
        // of -0.5 keep it.
        bool confident = options.logProbThreshold && decodingResult.avgLogProb > *options.logProbThreshold;
        if (!confident) return {currentSeek + segmentSize, std::nullopt};
    }

    const std::vector<int64_t>& tokens = decodingResult.tokens;
    const size_t count = tokens.size();
    const float timeOffset = float(currentSeek) / float(sampleRate);
    const int64_t specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;

    auto isTimestamp = [&](size_t i) { return tokens[i] >= timeToken; };

    // Builds a segment from tokens [from, to). The temperature, averages and ratios belong to the
    // whole window, so its segments share the same figures.
    auto makeSegment = [&](size_t from, size_t to, float start, float end, int64_t index) {
        TranscriptionSegment segment;
        segment.id = allSegmentsCount + index;
        segment.seek = currentSeek;
        segment.start = start;
        segment.end = end;
        segment.tokens.assign(tokens.begin() + std::ptrdiff_t(from), tokens.begin() + std::ptrdiff_t(to));
        // A short list is the decoder's fault; missing entries stay empty rather than read past it.
        for (size_t i = from; i < to; ++i) {
            segment.tokenLogProbs.push_back(i < decodingResult.tokenLogProbs.size() ? decodingResult.tokenLogProbs[i]
                                                                                     : std::map<int64_t, float>{});
        }
        // Affects the text only: segment.tokens keeps the special ids, in step with tokenLogProbs.
        if (options.skipSpecialTokens) {
            std::vector<int64_t> textTokens;
            std::copy_if(segment.tokens.begin(), segment.tokens.end(), std::back_inserter(textTokens),
                         [&](int64_t id) { return id < specialTokenBegin; });
            segment.text = tokenizer.decode(textTokens);
        } else {
            segment.text = tokenizer.decode(segment.tokens);
        }
        segment.temperature = decodingResult.temperature;
        segment.avgLogprob = decodingResult.avgLogProb;
        segment.compressionRatio = decodingResult.compressionRatio;
        segment.noSpeechProb = decodingResult.noSpeechProb;
        return segment;
    };

    bool singleTimestampEnding = false;
    bool noTimestampEnding = false;
    // Looks at the last three tokens: text, timestamp, end token is a single ending; three without
    // a timestamp is none. A list that closes with a timestamp pair and the end token, or has
    // under three tokens, leaves both flags false.
    if (count >= 3) {
        bool a = isTimestamp(count - 3), b = isTimestamp(count - 2), c = isTimestamp(count - 1);
        singleTimestampEnding = !a && b && !c;
        noTimestampEnding = !a && !b && !c;
    }

    std::vector<size_t> sliceEnds;
    // Stores the index of the pair's second timestamp, so the first closes one slice and the
    // second opens the next. Writing T100 for timeToken + 100, the list T0, a, T100, T100, b,
    // T200, end gives 3, and its single ending adds 6 below: slices [0, 3) and [3, 6), timed 0 to
    // 2 s and 2 to 4 s.
    for (size_t j = 1; j < count; ++j) {
        if (isTimestamp(j - 1) && isTimestamp(j)) sliceEnds.push_back(j);
    }

    if (sliceEnds.empty()) {
        float duration = float(segmentSize) / float(sampleRate);
        for (size_t i = count; i-- > 0;) {
            // Strictly greater, so a lone zero timestamp does not shrink the segment to nothing;
            // the full window length stays.
            if (tokens[i] > timeToken) {
                duration = tokenSeconds(tokens[i], timeToken);
                break;
            }
        }
        std::vector<TranscriptionSegment> segments{makeSegment(0, count, timeOffset, timeOffset + duration, 0)};
        // Moves on by the whole window even when the last timestamp shortened the segment.
        return {currentSeek + segmentSize, std::move(segments)};
    }

    if (singleTimestampEnding) {
        sliceEnds.push_back(count - 1); // one past the last timestamp, which sits just before the end token
    } else if (noTimestampEnding) {
        sliceEnds.push_back(count);
    }

    std::vector<TranscriptionSegment> segments;
    size_t sliceStart = 0;
    // Three timestamps in a row make a slice of one token, whose segment starts and ends at the
    // same time.
    for (size_t sliceEnd : sliceEnds) {
        std::optional<int64_t> first, last;
        for (size_t i = sliceStart; i < sliceEnd; ++i) {
            if (!isTimestamp(i)) continue;
            if (!first) first = tokens[i];
            last = tokens[i];
        }
        if (first) {
            segments.push_back(makeSegment(sliceStart, sliceEnd, timeOffset + tokenSeconds(*first, timeToken),
                                           timeOffset + tokenSeconds(*last, timeToken),
                                           int64_t(segments.size())));
        }
        sliceStart = sliceEnd;
    }

    int64_t advance = segmentSize;
    // Text running to the end of the list uses up the whole window. Otherwise the next window
    // starts at the last closing timestamp, or at the second one of the last pair; tokens after
    // that pair are in no segment, and their audio is decoded again. In the example above position
    // is 5, so T200 at 16000 Hz advances 64000 samples.
    if (!noTimestampEnding) {
        size_t position = singleTimestampEnding ? sliceEnds.back() - 1 : sliceEnds.back();
        advance = tokenSamples(tokens[position], timeToken, sampleRate);
        // A repeated "<|0.00|>" puts the next window where this one began, and the same audio would
        // decode the same way for ever: move at least to the latest timestamp, else past the window.
        if (advance <= 0) {
            // The list cannot be empty here, since a pair was found.
            int64_t latest = *std::max_element(tokens.begin(), tokens.end());
            advance = latest > timeToken ? tokenSamples(latest, timeToken, sampleRate) : 0;
            if (advance <= 0) advance = segmentSize;
        }
    }
    return {currentSeek + advance, std::move(segments)};
}

} // namespace ondrel
