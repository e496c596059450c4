// Word timings of SegmentSeeker: a time-warping path through the alignment heads' attention ties
// tokens to audio frames, the tokenizer groups tokens into words, punctuation joins its word, and
// implausibly long words are shortened with limits taken from the median word length.
#include "Ondrel/Decoding/SegmentSeeker.h"

#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Foundation/Text.h"
#include "Platform/ML/MLMultiArray.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ondrel {

using platform::ml::MLMultiArray;

namespace {

// One attention column lasts 0.02 s, so a window of 1500 frames spans 30 s. Word times stay
// relative to the window until updateSegmentsWithWordTimings adds the offset.
constexpr float secondsPerFrame = 0.02f;
constexpr int64_t framesPerWindow = 1500;

float roundedTo2(float value) {
    return std::round(value * 100.0f) / 100.0f;
}

// White space here is the space separators and the tab, not line breaks.
std::string trimmedWhitespace(const std::string& text) {
    // Trimming works on code points, so a separator that takes several UTF-8 bytes is removed
    // whole and the text is not cut inside a character.
    std::u32string chars = platform::foundation::codePoints(text);
    size_t begin = 0, end = chars.size();
    while (begin < end && platform::foundation::isWhitespace(chars[begin])) ++begin;
    while (end > begin && platform::foundation::isWhitespace(chars[end - 1])) --end;
    if (begin == 0 && end == chars.size()) return text;
    return platform::foundation::utf8(std::u32string_view(chars).substr(begin, end - begin));
}

bool beginsWithWhitespace(const std::string& text) {
    if (text.empty()) return false;
    std::u32string chars = platform::foundation::codePoints(text);
    return !chars.empty() && platform::foundation::isWhitespace(chars.front());
}

// Sets of marks are strings; a text belongs when the set contains it.
bool inSet(std::string_view set, const std::string& text) {
    // This is a substring search: neighbouring marks of the set match as a run, and an empty text
    // is found in any set. A word of white space alone, once trimmed, therefore counts as a
    // member.
    return set.find(text) != std::string_view::npos;
}

// The whole word must equal the mark: "." matches, "end." does not. The test therefore depends on
// marks still being separate words, as they are before mergePunctuations.
bool isSentenceEnd(const std::string& text) {
    static const char* const marks[] = {".", "\u3002", "!", "\uFF01", "?", "\uFF1F"};
    return std::any_of(std::begin(marks), std::end(marks), [&](const char* mark) { return text == mark; });
}

// Text and tokens are concatenated in reading order, while start, end and probability come from
// timesFrom. The result is a separate object, so timesFrom may be the same object as first or
// second, and the caller may assign the result back to either.
WordTiming joined(const WordTiming& first, const WordTiming& second, const WordTiming& timesFrom) {
    WordTiming word = timesFrom;
    word.word = first.word + second.word;
    word.tokens = first.tokens;
    word.tokens.insert(word.tokens.end(), second.tokens.begin(), second.tokens.end());
    return word;
}

// For the alignment a row is a token and a column is an audio frame.
struct Matrix {
    int64_t rows = 0;
    int64_t columns = 0;
    std::vector<float> values; // row-major
};

// Rejecting anything but two dimensions of at least 1 lets the warping code index the first row
// and column without further checks.
Matrix readMatrix(const MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() != 2 || shape[0] < 1 || shape[1] < 1) {
        throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    }
    return {shape[0], shape[1], array.toVector<float>()};
}

} // namespace

// Subtracting the attention value makes strong attention cheap. With costs -0.5, -0.2 and -0.1 and
// a value of 0.3 the candidates are -0.8, -0.5 and -0.4, giving {-0.8, 0}. The trace codes are 0
// for diagonal, 1 for up (previous token) and 2 for left (previous frame); backtrace relies on the
// same numbers.
SegmentSeeker::CostAndTrace SegmentSeeker::minCostAndTrace(double costDiagonal, double costUp, double costLeft,
                                                           double matrixValue) const {
    double c0 = costDiagonal - matrixValue;
    double c1 = costUp - matrixValue;
    double c2 = costLeft - matrixValue;
    if (c0 < c1 && c0 < c2) return {c0, 0};
    if (c1 < c0 && c1 < c2) return {c1, 1};
    return {c2, 2};
}

// The cost grid has one border row and column more than the matrix, so cell (i, j) stands for
// matrix element (i-1, j-1). Costs are accumulated row by row, and the move chosen in each cell is
// kept in full because backtrace needs all of them.
SegmentSeeker::Alignment SegmentSeeker::dynamicTimeWarping(const MLMultiArray& matrix) const {
    const Matrix m = readMatrix(matrix);
    const int64_t n = m.rows, columns = m.columns;
    const int64_t width = columns + 1;
    const double infinity = std::numeric_limits<double>::infinity();

    // Two cost rows are enough: each cell looks only at its own row and the one above.
    std::vector<double> above(size_t(width), infinity), current(size_t(width), infinity);
    // The origin is the one border cell with a finite cost, which forces paths to begin at the
    // first token and first frame: at (1, 1) only the diagonal is finite.
    above[0] = 0;
    std::vector<int8_t> trace(size_t((n + 1) * width), -1);
    // The border moves lead back to the origin, left along the top row and up along the first
    // column, so a walk that reaches the border still ends.
    for (int64_t j = 1; j <= columns; ++j) trace[size_t(j)] = 2;
    for (int64_t i = 1; i <= n; ++i) trace[size_t(i * width)] = 1;

    for (int64_t i = 1; i <= n; ++i) {
        // After the first swap this buffer is the old top row, whose first cell holds 0. Without
        // the reset, row 2 could start a path there for free.
        current[0] = infinity;
        const float* row = m.values.data() + (i - 1) * columns;
        for (int64_t j = 1; j <= columns; ++j) {
            // The left neighbour comes from the row being filled, so j has to ascend.
            CostAndTrace step = minCostAndTrace(above[size_t(j - 1)], above[size_t(j)], current[size_t(j - 1)],
                                                double(row[j - 1]));
            current[size_t(j)] = step.cost;
            trace[size_t(i * width + j)] = int8_t(step.trace);
        }
        std::swap(above, current);
    }
    return backtrace(trace, n + 1, width);
}

// Walks from the last cell to the origin and returns the visited cells as matrix indices in
// forward order. For 2 tokens and 3 frames, moves 2, 0, 0 visit (2,3), (2,2), (1,1), which gives
// text indices 0, 1, 1 and time indices 0, 1, 2. A trace too small for the stated size yields an
// empty path.
SegmentSeeker::Alignment SegmentSeeker::backtrace(const std::vector<int8_t>& trace, int64_t rows,
                                                  int64_t columns) const {
    Alignment path;
    if (rows < 1 || columns < 1 || int64_t(trace.size()) < rows * columns) return path;
    int64_t i = rows - 1, j = columns - 1;
    while (i > 0 || j > 0) {
        path.textIndices.push_back(i - 1);
        path.timeIndices.push_back(j - 1);
        switch (trace[size_t(i * columns + j)]) {
        case 0: --i, --j; break;
        case 1: --i; break;
        case 2: --j; break;
        default: // only the unset origin holds another value; stop rather than loop
            i = 0, j = 0;
            break;
        }
        i = std::max<int64_t>(i, 0);
        j = std::max<int64_t>(j, 0);
    }
    // The cells were collected from end to start; findAlignment derives start and end times from
    // neighbouring entries and needs them ascending.
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

// Two passes attach marks to their words, first forwards and then backwards. With "(" prepended
// and ")" appended, " (", "hello", ")" becomes " (hello)" with the times and probability of
// "hello" and the tokens of all three.
std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         std::string_view prepended, std::string_view appended) const {
    if (alignment.empty()) return {};

    // Prepend marks (" (", " \"") wait for the next word and go in front of it, with its times. A
    // run of them is held as one piece so that none is lost.
    std::vector<WordTiming> withPrepended;
    WordTiming held;
    bool holding = false;
    for (size_t i = 0; i < alignment.size(); ++i) {
        WordTiming word = alignment[i];
        // The leading white space tells an opening mark from a closing one: a quote without it is
        // left to the append pass. The test looks at the word before it is joined to a held piece,
        // so a second opening mark extends the run instead of ending it.
        const bool isMark = !word.word.empty() && beginsWithWhitespace(word.word) &&
                            inSet(prepended, trimmedWhitespace(word.word));
        if (holding) {
            word = joined(held, word, word);
            holding = false;
        }
        if (isMark) {
            held = std::move(word);
            holding = true;
            continue;
        }
        // An opening mark with leading white space has already been held above, so this drops a
        // first word that is empty or is a prepend mark without that space.
        if (i == 0 && inSet(prepended, trimmedWhitespace(word.word))) continue;
        withPrepended.push_back(std::move(word));
    }
    // Marks at the very end have no next word and stay as an entry with their own times; the next
    // pass may still join them to the word before.
    if (holding) withPrepended.push_back(std::move(held));
    if (withPrepended.empty()) return {};

    // Append marks join the word before them, with its times; a run of marks joins the same word.
    std::vector<WordTiming> merged{withPrepended.front()};
    for (size_t i = 1; i < withPrepended.size(); ++i) {
        const WordTiming& word = withPrepended[i];
        WordTiming& previous = merged.back();
        const bool endsWithSpace = !previous.word.empty() && previous.word.back() == ' ';
        if (!endsWithSpace && inSet(appended, trimmedWhitespace(word.word))) {
            previous = joined(previous, word, previous);
        } else {
            merged.push_back(word);
        }
    }

    // This has to follow both passes, so that it removes only marks that found no word to join,
    // such as a "," at the very start. The text is compared untrimmed here.
    std::erase_if(merged, [&](const WordTiming& word) {
        return word.word.empty() || inSet(appended, word.word) || inSet(prepended, word.word);
    });
    return merged;
}

// Row k of alignmentWeights must belong to wordTokenIds[k], and tokenLogProbs is read by the same
// index. Fewer than two word groups give an empty result, which leaves the segments without words.
std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<int64_t>& wordTokenIds,
                                                     const MLMultiArray& alignmentWeights,
                                                     const std::vector<std::optional<float>>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer,
                                                     TranscriptionTimings& /*timings*/) const {
    const Alignment path = dynamicTimeWarping(alignmentWeights);
    const WordSplit split = tokenizer.splitToWordTokens(wordTokenIds);
    const size_t wordCount = std::min(split.words.size(), split.wordTokens.size());
    if (wordCount < 2) return {};

    // A token starts where the path first reaches its row and ends where the next row begins.
    std::vector<float> startTimes{0.0f};
    // Each change of row closes one token and opens the next at the same time. Text indices 0, 0,
    // 1, 2, 2 with time indices 0, 1, 2, 5, 6 give starts 0, 0.04, 0.10 and ends 0.04, 0.10, 0.12.
    std::vector<float> endTimes;
    for (size_t p = 1; p < path.textIndices.size(); ++p) {
        if (path.textIndices[p] != path.textIndices[p - 1]) {
            float time = float(path.timeIndices[p]) * secondsPerFrame;
            startTimes.push_back(time);
            endTimes.push_back(time);
        }
    }
    // No row follows the last token, so it ends at the path's last frame. This also keeps endTimes
    // as long as startTimes.
    endTimes.push_back(float(path.timeIndices.empty() ? framesPerWindow : path.timeIndices.back()) * secondsPerFrame);

    std::vector<WordTiming> words;
    // Index of the group's first token in the flat token list. It advances by the group's size, so
    // the groups must come in token order.
    size_t position = 0;
    for (size_t w = 0; w < wordCount; ++w) {
        const std::vector<int64_t>& group = split.wordTokens[w];
        const size_t n = group.size();
        if (n == 0) continue;
        const size_t last = position + n - 1;
        if (last >= startTimes.size() || last >= endTimes.size()) break; // the path covers fewer tokens
        // Geometric mean of the tokens' probabilities; a token without a log-probability is left out.
        double sum = 0;
        size_t known = 0;
        for (size_t k = position; k <= last && k < tokenLogProbs.size(); ++k) {
            if (tokenLogProbs[k]) {
                sum += double(*tokenLogProbs[k]);
                ++known;
            }
        }
        // Log-probabilities -0.1 and -0.3 average to -0.2, a probability of about 0.82. The check
        // on known avoids a division by zero and gives 0 when no token has a value.
        float probability = known > 0 ? float(std::exp(sum / double(known))) : 0.0f;
        words.push_back({split.words[w], group, startTimes[position], endTimes[last], probability});
        position += n;
    }
    return words;
}

SegmentSeeker::WordDurationConstraints SegmentSeeker::calculateWordDurationConstraints(
    const std::vector<WordTiming>& alignment) const {
    // Words of zero length are left out so that they don't pull the median down. With an even
    // count the upper middle is taken: 0.2, 0.3, 0.5, 0.9 gives 0.5 and a maximum of 1.0. The cap
    // of 0.7 keeps the maximum at 1.4 s or less, and no usable word gives 0 for both.
    std::vector<float> durations;
    for (const auto& word : alignment) {
        float duration = word.end - word.start;
        if (duration > 0) durations.push_back(duration);
    }
    std::sort(durations.begin(), durations.end());
    float median = durations.empty() ? 0.0f : durations[durations.size() / 2];
    median = std::min(median, 0.7f);
    return {median, 2 * median};
}

std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(const std::vector<WordTiming>& alignment,
                                                                             float maxDuration) const {
    std::vector<WordTiming> words = alignment;
    for (size_t i = 1; i < words.size(); ++i) {
        WordTiming& word = words[i];
        if (word.end - word.start <= maxDuration) continue;
        if (isSentenceEnd(word.word)) {
            word.end = word.start + maxDuration;
        } else if (isSentenceEnd(words[i - 1].word)) {
            word.start = word.end - maxDuration;
        }
    }
    return words;
}

// Deals the merged words out to the segments in order, by number of text tokens, then reconciles
// each segment's bounds with its first and last word. Both lists must therefore cover the same
// tokens in the same order.
std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    const std::vector<TranscriptionSegment>& segments, const std::vector<WordTiming>& mergedAlignment, int64_t seek,
    float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
    const WhisperTokenizer& tokenizer) const {
    // seek counts samples, so dividing by the sample rate gives the window's start in seconds; at
    // 16000 samples per second, 480000 is 30 s.
    const float timeOffset = float(seek) / float(Constants::sampleRate);
    const float median = constrainedMedianDuration;
    const int64_t specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    // Ids from specialTokenBegin upwards are dropped from segments and words alike; otherwise the
    // two counts would not match and words would slip into the wrong segment.
    auto textTokensOf = [&](const std::vector<int64_t>& tokens) {
        std::vector<int64_t> text;
        std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(text),
                     [&](int64_t id) { return id < specialTokenBegin; });
        return text;
    };

    std::vector<TranscriptionSegment> updated = segments;
    // Runs on across segments, so a word is handed out once. A word whose tokens straddle two
    // segments goes whole to the earlier one.
    size_t wordIndex = 0;
    float lastSpeech = lastSpeechTimestamp;
    for (size_t s = 0; s < updated.size(); ++s) {
        TranscriptionSegment& segment = updated[s];
        const size_t textTokenCount = textTokensOf(segment.tokens).size();
        size_t saved = 0;
        std::vector<WordTiming> words;
        while (wordIndex < mergedAlignment.size() && saved < textTokenCount) {
            const WordTiming& timing = mergedAlignment[wordIndex++];
            std::vector<int64_t> textTokens = textTokensOf(timing.tokens);
            if (textTokens.empty()) continue;
            // When special tokens were removed from the group, the text is decoded again so that
            // it matches the tokens that remain.
            std::string text = textTokens.size() == timing.tokens.size() ? timing.word : tokenizer.decode(textTokens);
            float start = roundedTo2(timeOffset + timing.start);
            float end = roundedTo2(timeOffset + timing.end);
            // A very short word is stretched backwards into the gap before it, by at most half the
            // median and not past the previous end. With median 0.4, a word at 2.00–2.05 after an
            // end of 1.90 moves its start by min(0.2, 0.1) to 1.90.
            if (end - start < 0.25f * median) {
                std::optional<float> previousEnd;
                if (!words.empty()) previousEnd = words.back().end;
                else if (s > 0) previousEnd = updated[s - 1].end;
                if (previousEnd && *previousEnd < start) {
                    start = roundedTo2(start - std::min(0.5f * median, start - *previousEnd));
                }
            }
            float probability = roundedTo2(timing.probability);
            saved += textTokens.size();
            words.push_back({std::move(text), std::move(textTokens), start, end, probability});
        }

        if (!words.empty()) {
            WordTiming& first = words.front();
            // A long first word after a pause most likely started late: keep only its plausible end.
            if (first.end - lastSpeech > 4 * median &&
                (first.end - first.start > maxDuration ||
                 (words.size() >= 2 && words[1].end - first.start > 2 * maxDuration))) {
                // If the second word is too long as well, the border between the two moves first,
                // because the new first.start is computed from first.end. With a limit of 1 and a
                // second end of 10, the border is max(5, 9) = 9 and the first word starts no
                // earlier than 8.
                if (words.size() >= 2 && words[1].end - words[1].start > maxDuration) {
                    float boundary = std::max(words[1].end * 0.5f, words[1].end - maxDuration);
                    first.end = boundary;
                    words[1].start = boundary;
                }
                first.start = std::max(lastSpeech, first.end - maxDuration);
            }

            // When the word starts over 0.5 s before the segment but ends inside it, the segment's
            // start is trusted and the word is shortened, keeping at least the median length. For
            // a segment start of 5.0, a word at 4.0–5.2 and median 0.4, the start becomes 4.8.
            // Otherwise the segment takes the word's start.
            if (segment.start < first.end && segment.start - 0.5f > first.start) {
                first.start = std::max(0.0f, std::min(first.end - median, segment.start));
            } else {
                segment.start = first.start;
            }

            WordTiming& last = words.back();
            // The same rule mirrored for the end: a segment end of 8.0, a last word at 7.8–9.0 and
            // median 0.4 give max(8.2, 8.0) = 8.2.
            if (segment.end > last.start && segment.end + 0.5f < last.end) {
                last.end = std::max(last.start + median, segment.end);
            } else {
                segment.end = last.end;
            }
            // The next segment measures its pause from here. A segment without words leaves this
            // value and its own times as they were.
            lastSpeech = segment.end;
        }
        segment.words = std::move(words);
    }
    return updated;
}

std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
    const WhisperTokenizer& tokenizer, int64_t seek, int64_t /*segmentSize*/, std::string_view prependPunctuations,
    std::string_view appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& /*options*/,
    TranscriptionTimings& timings) const {
    // Both lists grow together, one entry per token across all segments, so an index in them is
    // also the row in the weights. A token without a recorded log-probability gets an empty entry
    // to keep them aligned.
    std::vector<int64_t> wordTokenIds;
    std::vector<std::optional<float>> logProbs;
    for (const auto& segment : segments) {
        for (size_t i = 0; i < segment.tokens.size(); ++i) {
            const int64_t token = segment.tokens[i];
            wordTokenIds.push_back(token);
            std::optional<float> logProb;
            if (i < segment.tokenLogProbs.size()) {
                auto found = segment.tokenLogProbs[i].find(token);
                if (found != segment.tokenLogProbs[i].end()) logProb = found->second;
            }
            logProbs.push_back(logProb);
        }
    }

    const auto& shape = alignmentWeights.shape();
    if (shape.empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    const int64_t columns = shape.back();
    const int64_t tokenCount = int64_t(wordTokenIds.size());
    // A window without tokens has no words to time.
    if (tokenCount == 0) {
        std::vector<TranscriptionSegment> unchanged = segments;
        for (auto& segment : unchanged) segment.words = std::vector<WordTiming>{};
        return unchanged;
    }
    // Fewer rows than tokens would read past the weights.
    if (columns < 1 || alignmentWeights.count() / columns < tokenCount) {
        throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    }

    // Keeps just the leading tokenCount rows: 10 rows of 1500 with 6 tokens copies the first 9000
    // elements. The block copy needs contiguous storage and the same element type on both sides;
    // other layouts are copied by element index.
    MLMultiArray matrix({tokenCount, columns}, alignmentWeights.dataType());
    const int64_t elements = tokenCount * columns;
    if (alignmentWeights.isContiguous()) {
        std::memcpy(matrix.dataPointer(), alignmentWeights.dataPointer(),
                    size_t(elements) * platform::ml::elementSize(alignmentWeights.dataType()));
    } else {
        for (int64_t i = 0; i < elements; ++i) matrix.setValue(i, alignmentWeights.value(i));
    }
    quarnel::Logging::debug("Alignment weights shape: " + platform::ml::shapeText(matrix.shape()));

    std::vector<WordTiming> alignment = findAlignment(wordTokenIds, matrix, logProbs, tokenizer, timings);
    // The limits come from the raw words, before any are shortened or merged. Shortening must
    // precede mergePunctuations, since it recognises a sentence end by a mark standing alone.
    const WordDurationConstraints constraints = calculateWordDurationConstraints(alignment);
    alignment = truncateLongWordsAtSentenceBoundaries(alignment, constraints.max);
    if (!alignment.empty()) alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
    return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp, constraints.median,
                                         constraints.max, tokenizer);
}

} // namespace ondrel
