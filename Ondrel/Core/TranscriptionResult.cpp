/*
 * Implements the logging, JSON conversion and hashing of the transcription records. JSON
 * conversion nests: a result converts its segments, a segment its log-probability maps and words,
 * and nlohmann's library finds the matching to_json or from_json by the type's namespace. Readers
 * fill local values first and assign the target last, so input that throws part way leaves the
 * target as it was. A TranscriptionResult is read one locked property at a time, so code using
 * several of them has no common snapshot. The hash functions at the end cover the same fields that
 * the records' == compares.
 */
#include "Ondrel/Core/TranscriptionResult.h"

#include "Ondrel/Core/ModelsJson.h"
#include "Ondrel/Core/TextUtilities.h"
#include "QuarnelCore/Logging.h"

#include <charconv>
#include <ostream>

namespace ondrel {

using platform::foundation::OrderedJson;
using quarnel::Logging;
namespace jf = jsonfields;

// The switch has no default, so a compiler that checks enum coverage can point out a state added
// without a name. A value outside the enumerators, possible through a cast, falls through to the
// last return.
std::string_view description(TranscriptionState state) {
    switch (state) {
    case TranscriptionState::convertingAudio: return "Converting Audio";
    case TranscriptionState::transcribing: return "Transcribing";
    case TranscriptionState::finished: return "Finished";
    }
    return "Finished";
}

std::ostream& operator<<(std::ostream& out, TranscriptionState state) { return out << description(state); }

// Inside each initializer's parentheses the name means the parameter, which hides the member, so
// every move takes from the argument and fills the lock of the same name.
TranscriptionResult::TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text(std::move(text)),
      segments(std::move(segments)),
      language(std::move(language)),
      timings(std::move(timings)),
      seekTime(seekTime) {}

std::vector<WordTiming> TranscriptionResult::allWords() const {
    std::vector<WordTiming> words;
    for (const auto& segment : segments.get()) {
        // Segments without word timings are skipped, so the position in the returned list says
        // nothing about which segment a word came from.
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
    return words;
}

namespace {

// Pads on the right only, counting bytes. A label longer than the width is kept whole and pushes
// its value to the right; "Audio Load:" has 11 characters and gets 10 spaces at width 21.
std::string padded(std::string_view label, size_t width) {
    std::string out(label);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

} // namespace

void TranscriptionResult::logSegments() const {
    // Levels above debug leave before the segment list is fetched or any line is built, so the
    // call costs little when debug output is off.
    if (Logging::shared().logLevel() > Logging::LogLevel::debug) return;
    // Fetched once into a local, so the indexes and the size in the loop belong to one list even
    // if another task replaces the segments meanwhile.
    auto list = segments.get();
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& s = list[i];
        Logging::debug("[Segment " + std::to_string(i) + "] [" + fixedDecimals(s.start) + " --> " +
                       fixedDecimals(s.end) + "] " + s.text);
    }
}

void TranscriptionResult::logTimings() const {
    if (Logging::shared().logLevel() > Logging::LogLevel::info) return;
    // Each value is read through the lock when it is needed; a concurrent replacement may show.
    auto t = [this](double TranscriptionTimings::*member) { return timings.get().*member; };
    using T = TranscriptionTimings;

    double decodingLoop = t(&T::decodingLoop);
    double fullPipeline = t(&T::fullPipeline);
    // Percentages are taken against the longer of the decoding loop and the whole pipeline, scaled
    // by 1000. With a loop of 4 s and a pipeline of 5 s the reference is 5000; when fullPipeline
    // is still 0, the loop time takes its place.
    double reference = (decodingLoop > fullPipeline ? decodingLoop : fullPipeline) * 1000.0;
    // These quotients have no guard: with a counter or duration of 0 the double division gives
    // infinity or NaN instead of failing.
    double loopPerWindow = t(&T::decodingLoop) / t(&T::totalAudioProcessingRuns);
    double tokensPerSecond = t(&T::totalDecodingLoops) / t(&T::fullPipeline);
    // Both readings start at the greatest finite double, so a record in which neither was set
    // gives 0 here.
    double timeToFirstToken = t(&T::firstTokenTime) - t(&T::pipelineStart);
    double realTimeFactor = t(&T::fullPipeline) / t(&T::inputAudioSeconds);
    int64_t totalTokens = 0;
    // Counts the ids stored in the segments, which is a different figure from totalDecodingLoops,
    // the one used for tokens per second.
    for (const auto& segment : segments.get()) totalTokens += static_cast<int64_t>(segment.tokens.size());

    std::vector<std::string> lines;
    // Timing rows: a label column of 21, then the duration with its run count and share of the
    // reference. Steps without a counter of their own pass 1 as the run count.
    auto timed = [&](std::string_view label, double time, double runs) {
        lines.push_back(padded(label, 21) + Logging::formatTimeWithPercentage(time, runs, reference));
    };
    // Plain rows: the label column is 31 wide, the same as the title line and the dashed rule, so
    // the values start just past their right edge.
    auto fact = [&](std::string_view label, const std::string& value, std::string_view suffix = "") {
        lines.push_back(padded(label, 31) + value + std::string(suffix));
    };

    lines.push_back("---- Transcription Timings ----");
    timed("Audio Load:", t(&T::audioLoading), 1);
    timed("Audio Processing:", t(&T::audioProcessing), t(&T::totalAudioProcessingRuns));
    timed("Mels:", t(&T::logmels), t(&T::totalLogmelRuns));
    timed("Encoding:", t(&T::encoding), t(&T::totalEncodingRuns));
    timed("Matrices Init:", t(&T::decodingInit), 1);
    timed("Prefill:", t(&T::prefill), 1);
    timed("Decoding:", t(&T::decodingPredictions), t(&T::totalDecodingLoops));
    timed("Non-inference:", t(&T::decodingNonPrediction), t(&T::totalDecodingLoops));
    timed("- Logit Filtering:", t(&T::decodingFiltering), t(&T::totalDecodingLoops));
    timed("- Sampling:", t(&T::decodingSampling), t(&T::totalDecodingLoops));
    timed("- Kv Caching:", t(&T::decodingKvCaching), t(&T::totalKVUpdateRuns));
    timed("- Word Timestamps:", t(&T::decodingWordTimestamps), t(&T::totalTimestampAlignmentRuns));
    // Word timestamp time is taken out of the windowing time because it has its own row just
    // above. With 2.0 s of windowing and 0.5 s of word timestamps this row shows 1.5 s.
    timed("- Windowing:", t(&T::decodingWindowing) - t(&T::decodingWordTimestamps), t(&T::totalDecodingWindows));
    timed("Fallbacks:", t(&T::decodingFallback), t(&T::totalDecodingFallbacks));
    timed("Decoding Full Loop:", t(&T::decodingLoop), t(&T::totalDecodingLoops));
    lines.push_back(std::string(31, '-'));
    fact("Model Load Time:", fixedDecimals(t(&T::modelLoading)), " seconds");
    fact("- Prewarm:", fixedDecimals(t(&T::prewarmLoadTime)), " seconds");
    fact("- Encoder:", fixedDecimals(t(&T::encoderLoadTime)), " seconds");
    fact("- Decoder:", fixedDecimals(t(&T::decoderLoadTime)), " seconds");
    fact("- Tokenizer:", fixedDecimals(t(&T::tokenizerLoadTime)), " seconds");
    fact("Inference Duration (Global):", fixedDecimals(t(&T::fullPipeline)), " seconds");
    fact("- Decoding Loop (Avg/window):", fixedDecimals(loopPerWindow), " seconds");
    fact("- Audio Windows:", fixedDecimals(t(&T::totalAudioProcessingRuns)));
    fact("Time to first token:", fixedDecimals(timeToFirstToken), " seconds");
    fact("Total Tokens:", std::to_string(totalTokens));
    fact("Tokens per Second:", fixedDecimals(tokensPerSecond), " tok/s");
    fact("Real Time Factor:", fixedDecimals(realTimeFactor, 3));
    // The inverse of the row before: 3 s of processing for 30 s of audio gives a real time factor
    // of 0.1 and a speed factor of 10.
    fact("Speed Factor:", fixedDecimals(1.0 / realTimeFactor, 3));
    fact("Fallbacks:", platform::foundation::shortestText(t(&T::totalDecodingFallbacks)));

    // Joined with line breaks between rows and none at the end, so that the report goes out in a
    // single log call and other messages cannot land between its rows.
    std::string report;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) report += '\n';
        report += lines[i];
    }
    Logging::info(report);
}

// JSON

namespace {

// JSON object keys must be strings, so ids are written as decimal text. The std::map yields them
// in numeric order, 5 before 50 before 220, and the ordered object keeps that. An empty map still
// adds an empty object, which keeps the array aligned with the list of maps.
OrderedJson logProbsJson(const std::vector<std::map<int64_t, float>>& maps) {
    OrderedJson out = OrderedJson::array();
    for (const auto& map : maps) {
        OrderedJson object = OrderedJson::object();
        for (const auto& [token, logProb] : map) object[std::to_string(token)] = jf::number(logProb);
        out.push_back(std::move(object));
    }
    return out;
}

int64_t tokenKey(const std::string& key, const OrderedJson& context) {
    // The whole key must be a decimal integer.
    int64_t value = 0;
    // from_chars skips no white space and takes no plus sign. "50257" passes; "12a" stops at the
    // "a", so end falls short of the key's end; a number beyond 64 bits sets ec. All such keys
    // throw.
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value, 10);
    if (key.empty() || ec != std::errc{} || end != key.data() + key.size()) {
        throw OrderedJson::type_error::create(302, "token id key '" + key + "' is not an integer", &context);
    }
    return value;
}

std::vector<std::map<int64_t, float>> logProbsFromJson(const OrderedJson& j) {
    if (!j.is_array()) jf::typeMismatch(j, "array");
    std::vector<std::map<int64_t, float>> out;
    out.reserve(j.size());
    for (const auto& object : j) {
        if (!object.is_object()) jf::typeMismatch(object, "object");
        std::map<int64_t, float> map;
        // Keys are compared as numbers after parsing, so "7" and "007" name the same entry and the
        // later one wins.
        for (const auto& [key, value] : object.items()) map[tokenKey(key, object)] = jf::asFloat(value);
        out.push_back(std::move(map));
    }
    return out;
}

OrderedJson segmentsJson(const std::vector<TranscriptionSegment>& segments) {
    OrderedJson out = OrderedJson::array();
    // push_back converts each segment implicitly through its to_json overload.
    for (const auto& segment : segments) out.push_back(segment);
    return out;
}

// The list is complete or not returned at all: an element that throws discards the ones read
// before it.
std::vector<TranscriptionSegment> segmentsFromJson(const OrderedJson& j) {
    if (!j.is_array()) jf::typeMismatch(j, "array");
    std::vector<TranscriptionSegment> out;
    out.reserve(j.size());
    for (const auto& element : j) out.push_back(element.get<TranscriptionSegment>());
    return out;
}

TranscriptionTimings timingsFromJson(const OrderedJson& j) { return j.get<TranscriptionTimings>(); }

// An absent time becomes an explicit null, so the key is still present for the TranscriptionResult
// reader, which requires it.
OrderedJson seekTimeJson(const std::optional<float>& seekTime) {
    return seekTime ? jf::number(*seekTime) : OrderedJson(nullptr);
}

} // namespace

void to_json(OrderedJson& j, const WordTiming& w) {
    // Starting from a new object drops whatever j held. OrderedJson keeps insertion order, so the
    // order of the assignments below is the order of the keys in the output.
    j = OrderedJson::object();
    j["word"] = w.word;
    j["tokens"] = w.tokens;
    j["start"] = jf::number(w.start);
    j["end"] = jf::number(w.end);
    j["probability"] = jf::number(w.probability);
}

void from_json(const OrderedJson& j, WordTiming& word) {
    // Filled apart from the target: if a field throws, `word` keeps its old contents.
    WordTiming w;
    w.word = jf::readString(j, "word");
    w.tokens = jf::asIntList(jf::member(j, "tokens"));
    w.start = jf::readFloat(j, "start");
    w.end = jf::readFloat(j, "end");
    w.probability = jf::readFloat(j, "probability");
    word = std::move(w);
}

void to_json(OrderedJson& j, const TranscriptionSegment& s) {
    j = OrderedJson::object();
    j["id"] = s.id;
    j["seek"] = s.seek;
    j["start"] = jf::number(s.start);
    j["end"] = jf::number(s.end);
    j["text"] = s.text;
    j["tokens"] = s.tokens;
    j["tokenLogProbs"] = logProbsJson(s.tokenLogProbs);
    j["temperature"] = jf::number(s.temperature);
    j["avgLogprob"] = jf::number(s.avgLogprob);
    j["compressionRatio"] = jf::number(s.compressionRatio);
    j["noSpeechProb"] = jf::number(s.noSpeechProb);
    // Absent and empty differ: no value leaves the key out, while an empty list writes an empty
    // array and is read back as a list that is present but empty.
    if (s.words) {
        OrderedJson words = OrderedJson::array();
        for (const auto& w : *s.words) words.push_back(w);
        j["words"] = std::move(words);
    }
}

void from_json(const OrderedJson& j, TranscriptionSegment& segment) {
    TranscriptionSegment s;
    s.id = jf::readInt(j, "id");
    s.seek = jf::readInt(j, "seek");
    s.start = jf::readFloat(j, "start");
    s.end = jf::readFloat(j, "end");
    s.text = jf::readString(j, "text");
    s.tokens = jf::asIntList(jf::member(j, "tokens"));
    s.tokenLogProbs = logProbsFromJson(jf::member(j, "tokenLogProbs"));
    s.temperature = jf::readFloat(j, "temperature");
    s.avgLogprob = jf::readFloat(j, "avgLogprob");
    s.compressionRatio = jf::readFloat(j, "compressionRatio");
    s.noSpeechProb = jf::readFloat(j, "noSpeechProb");
    // A null pointer here means there is nothing to read, and s.words stays without a value.
    if (const OrderedJson* words = jf::optionalMember(j, "words")) {
        if (!words->is_array()) jf::typeMismatch(*words, "array");
        std::vector<WordTiming> list;
        list.reserve(words->size());
        for (const auto& w : *words) list.push_back(w.get<WordTiming>());
        s.words = std::move(list);
    }
    segment = std::move(s);
}

// Each property is fetched on its own, so a task that replaces them during the call can leave the
// new text beside the old segments in the output.
void to_json(OrderedJson& j, const TranscriptionResult& r) {
    j = OrderedJson::object();
    j["text"] = r.text.get();
    j["segments"] = segmentsJson(r.segments.get());
    j["language"] = r.language.get();
    j["timings"] = r.timings.get();
    j["seekTime"] = seekTimeJson(r.seekTime.get());
}

void from_json(const OrderedJson& j, TranscriptionResult& result) {
    auto text = jf::readString(j, "text");
    auto segments = segmentsFromJson(jf::member(j, "segments"));
    auto language = jf::readString(j, "language");
    auto timings = timingsFromJson(jf::member(j, "timings"));
    // The key is required; null reads as absent.
    const OrderedJson& seek = jf::member(j, "seekTime");
    std::optional<float> seekTime;
    if (!seek.is_null()) seekTime = jf::asFloat(seek);
    // All parsing is done by now, so bad input cannot leave a half-updated result. The five
    // assignments are still separate, and a concurrent reader may see some new properties beside
    // old ones.
    result.text = std::move(text);
    result.segments = std::move(segments);
    result.language = std::move(language);
    result.timings = timings;
    result.seekTime = seekTime;
}

void to_json(OrderedJson& j, const TranscriptionResultStruct& r) {
    j = OrderedJson::object();
    j["text"] = r.text;
    j["segments"] = segmentsJson(r.segments);
    j["language"] = r.language;
    j["timings"] = r.timings;
    // Unlike the locked result, the struct leaves the key out when there is no time.
    if (r.seekTime) j["seekTime"] = jf::number(*r.seekTime);
}

void from_json(const OrderedJson& j, TranscriptionResultStruct& result) {
    TranscriptionResultStruct r;
    r.text = jf::readString(j, "text");
    r.segments = segmentsFromJson(jf::member(j, "segments"));
    r.language = jf::readString(j, "language");
    r.timings = timingsFromJson(jf::member(j, "timings"));
    // Read as optional to match the writer above, which may have omitted the key.
    r.seekTime = jf::readOptional<float>(j, "seekTime", jf::asFloat);
    result = std::move(r);
}

} // namespace ondrel

namespace {

// Mixes one value into the running seed. The old seed takes part through the shifts, so the order
// of calls matters, and the added constant makes even a value of 0 change a seed of 0. Unsigned
// overflow wraps and is harmless here.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void combineAll(std::size_t& seed, const std::vector<T>& values) {
    // The length goes in first, so lists that end at different places feed different sequences:
    // {1} then {2, 3} does not look like {1, 2} then {3}.
    combine(seed, values.size());
    for (const auto& v : values) combine(seed, std::hash<T>{}(v));
}

} // namespace

// Covers all the fields == compares, so equal words hash alike; std::hash gives 0.0 and -0.0 the
// same value, as == requires. A word with a NaN field equals nothing, itself included, so a lookup
// by == will not find it. Standard hashes may differ between program runs, so the result should
// not be stored.
std::size_t std::hash<ondrel::WordTiming>::operator()(const ondrel::WordTiming& w) const noexcept {
    std::size_t seed = 0;
    combine(seed, std::hash<std::string>{}(w.word));
    combineAll(seed, w.tokens);
    combine(seed, std::hash<float>{}(w.start));
    combine(seed, std::hash<float>{}(w.end));
    combine(seed, std::hash<float>{}(w.probability));
    return seed;
}

std::size_t std::hash<ondrel::TranscriptionSegment>::operator()(const ondrel::TranscriptionSegment& s) const noexcept {
    std::size_t seed = 0;
    combine(seed, std::hash<int64_t>{}(s.id));
    combine(seed, std::hash<int64_t>{}(s.seek));
    combine(seed, std::hash<float>{}(s.start));
    combine(seed, std::hash<float>{}(s.end));
    combine(seed, std::hash<std::string>{}(s.text));
    combineAll(seed, s.tokens);
    combine(seed, s.tokenLogProbs.size());
    for (const auto& map : s.tokenLogProbs) {
        // Each map's size marks where its entries end. The entries come in ascending id order, so
        // equal maps always feed the same sequence, however they were filled.
        combine(seed, map.size());
        for (const auto& [token, logProb] : map) {
            combine(seed, std::hash<int64_t>{}(token));
            combine(seed, std::hash<float>{}(logProb));
        }
    }
    combine(seed, std::hash<float>{}(s.temperature));
    combine(seed, std::hash<float>{}(s.avgLogprob));
    combine(seed, std::hash<float>{}(s.compressionRatio));
    combine(seed, std::hash<float>{}(s.noSpeechProb));
    // The flag separates a segment without word timings from one whose list is empty: the first
    // adds 0, the second adds 1 and then a length of 0.
    combine(seed, s.words.has_value() ? 1 : 0);
    if (s.words) combineAll(seed, *s.words);
    return seed;
}
