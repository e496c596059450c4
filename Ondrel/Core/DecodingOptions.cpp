/*
 * Fills in the decoding options, turns their clip times into sample ranges and converts them to
 * and from JSON. The constructor settles the defaults that depend on other arguments or were left
 * unset, so later code reads plain values. prepareSeekClips works from clipTimestamps and the
 * content length it is given, and changes nothing in the options. to_json and from_json must agree
 * on key names and on which fields are optional; a new option needs a line in the constructor and
 * in both of them.
 */
#include "Ondrel/Core/DecodingOptions.h"

#include "Ondrel/Core/ModelsJson.h"

#include <cmath>
#include <limits>

namespace ondrel {

// detectLanguage follows usePrefillPrompt when not given: with the prefill prompt on it becomes
// false, with it off true, while an explicit value wins either way. supressTokens becomes an empty
// list and concurrentWorkerCount 16 when unset.
DecodingOptions::DecodingOptions(const Arguments& a)
    : verbose(a.verbose),
      task(a.task),
      language(a.language),
      temperature(a.temperature),
      temperatureIncrementOnFallback(a.temperatureIncrementOnFallback),
      temperatureFallbackCount(a.temperatureFallbackCount),
      sampleLength(a.sampleLength),
      topK(a.topK),
      usePrefillPrompt(a.usePrefillPrompt),
      usePrefillCache(a.usePrefillCache),
      detectLanguage(a.detectLanguage.value_or(!a.usePrefillPrompt)),
      skipSpecialTokens(a.skipSpecialTokens),
      withoutTimestamps(a.withoutTimestamps),
      wordTimestamps(a.wordTimestamps),
      maxInitialTimestamp(a.maxInitialTimestamp),
      maxWindowSeek(a.maxWindowSeek),
      clipTimestamps(a.clipTimestamps),
      windowClipTime(a.windowClipTime),
      promptTokens(a.promptTokens),
      prefixTokens(a.prefixTokens),
      suppressBlank(a.suppressBlank),
      supressTokens(a.supressTokens.value_or(std::vector<int64_t>{})),
      compressionRatioThreshold(a.compressionRatioThreshold),
      logProbThreshold(a.logProbThreshold),
      firstTokenLogProbThreshold(a.firstTokenLogProbThreshold),
      noSpeechThreshold(a.noSpeechThreshold),
      concurrentWorkerCount(a.concurrentWorkerCount.value_or(16)),
      chunkingStrategy(a.chunkingStrategy) {}

namespace {

// Seconds to a sample position: the product in float, rounded half away from zero. A position that
// is not finite or beyond the 64-bit range saturates (NaN gives 0) instead of being undefined.
int64_t samplePosition(float seconds) {
    // For example, 2.5 s gives 40000 at 16 kHz. Beyond 2^24 samples a float can't hold every whole
    // number, so late positions may be off by a sample or more.
    float position = std::round(seconds * float(Constants::sampleRate));
    // Tested first because NaN compares false with both limits and would reach the cast, which is
    // undefined for it.
    if (std::isnan(position)) return 0;
    // 2^63 is exactly representable as a float; anything at or above it does not fit.
    constexpr float limit = 9223372036854775808.0f;
    if (position >= limit) return std::numeric_limits<int64_t>::max();
    // Strictly less, unlike the upper test, because -2^63 itself fits in an int64_t. Infinities
    // are caught by these two tests.
    if (position < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(position);
}

} // namespace

// Reads the times as start, end, start, end. With none the result is one clip [0, contentFrames);
// with 1, 2 and 4 s it is [16000, 32000) and [64000, contentFrames). Positions are neither sorted
// nor limited to the content, so a caller has to cap the ends, as chunkAll does.
std::vector<DecodingOptions::SeekClip> DecodingOptions::prepareSeekClips(int64_t contentFrames) const {
    std::vector<int64_t> positions;
    // Two extra places cover the largest addition, the start and end put into an empty list.
    positions.reserve(clipTimestamps.size() + 2);
    for (float seconds : clipTimestamps) positions.push_back(samplePosition(seconds));
    // Must come before the odd-count test: the single 0 makes the count odd, which then adds the
    // end. In the other order an empty list would give no clip.
    if (positions.empty()) positions.push_back(0);
    if (positions.size() % 2 == 1) positions.push_back(contentFrames);
    std::vector<SeekClip> clips;
    clips.reserve(positions.size() / 2);
    // The count is even by now, so each start has its end.
    for (size_t i = 0; i + 1 < positions.size(); i += 2) clips.push_back({positions[i], positions[i + 1]});
    return clips;
}

using platform::foundation::OrderedJson;
namespace jf = jsonfields;

namespace {

OrderedJson intList(const std::vector<int64_t>& values) { return OrderedJson(values); }

OrderedJson floatList(const std::vector<float>& values) {
    // Starts as an array so that an empty list is written as [] and can be read back as a list.
    OrderedJson out = OrderedJson::array();
    for (float v : values) out.push_back(jf::number(v));
    return out;
}

} // namespace

// Replaces whatever j held. Keys are added in a fixed order, and an unset optional is left out
// rather than written as null.
void to_json(OrderedJson& j, const DecodingOptions& o) {
    j = OrderedJson::object();
    j["verbose"] = o.verbose;
    j["task"] = o.task;
    if (o.language) j["language"] = *o.language;
    j["temperature"] = jf::number(o.temperature);
    j["temperatureIncrementOnFallback"] = jf::number(o.temperatureIncrementOnFallback);
    j["temperatureFallbackCount"] = o.temperatureFallbackCount;
    j["sampleLength"] = o.sampleLength;
    j["topK"] = o.topK;
    j["usePrefillPrompt"] = o.usePrefillPrompt;
    j["usePrefillCache"] = o.usePrefillCache;
    j["detectLanguage"] = o.detectLanguage;
    j["skipSpecialTokens"] = o.skipSpecialTokens;
    j["withoutTimestamps"] = o.withoutTimestamps;
    j["wordTimestamps"] = o.wordTimestamps;
    if (o.maxInitialTimestamp) j["maxInitialTimestamp"] = jf::number(*o.maxInitialTimestamp);
    if (o.maxWindowSeek) j["maxWindowSeek"] = *o.maxWindowSeek;
    j["clipTimestamps"] = floatList(o.clipTimestamps);
    j["windowClipTime"] = jf::number(o.windowClipTime);
    if (o.promptTokens) j["promptTokens"] = intList(*o.promptTokens);
    if (o.prefixTokens) j["prefixTokens"] = intList(*o.prefixTokens);
    j["suppressBlank"] = o.suppressBlank;
    // The key is spelled like the member, and from_json looks up the same spelling; changing one
    // side would break reading.
    j["supressTokens"] = intList(o.supressTokens);
    if (o.compressionRatioThreshold) j["compressionRatioThreshold"] = jf::number(*o.compressionRatioThreshold);
    if (o.logProbThreshold) j["logProbThreshold"] = jf::number(*o.logProbThreshold);
    if (o.firstTokenLogProbThreshold) j["firstTokenLogProbThreshold"] = jf::number(*o.firstTokenLogProbThreshold);
    if (o.noSpeechThreshold) j["noSpeechThreshold"] = jf::number(*o.noSpeechThreshold);
    j["concurrentWorkerCount"] = o.concurrentWorkerCount;
    if (o.chunkingStrategy) j["chunkingStrategy"] = *o.chunkingStrategy;
}

// Each field is read from the JSON, so none keeps a constructor default unnoticed. Optional fields
// go through readOptional, matching the keys to_json may leave out.
void from_json(const OrderedJson& j, DecodingOptions& options) {
    // Built aside so that a failed read leaves the caller's record as it was.
    DecodingOptions o;
    o.verbose = jf::readBool(j, "verbose");
    o.task = jf::member(j, "task").get<DecodingTask>();
    o.language = jf::readOptional<std::string>(j, "language", jf::asString);
    o.temperature = jf::readFloat(j, "temperature");
    o.temperatureIncrementOnFallback = jf::readFloat(j, "temperatureIncrementOnFallback");
    o.temperatureFallbackCount = jf::readInt(j, "temperatureFallbackCount");
    o.sampleLength = jf::readInt(j, "sampleLength");
    o.topK = jf::readInt(j, "topK");
    o.usePrefillPrompt = jf::readBool(j, "usePrefillPrompt");
    o.usePrefillCache = jf::readBool(j, "usePrefillCache");
    // Taken as stored, not derived from usePrefillPrompt again, so an explicit choice survives the
    // round trip.
    o.detectLanguage = jf::readBool(j, "detectLanguage");
    o.skipSpecialTokens = jf::readBool(j, "skipSpecialTokens");
    o.withoutTimestamps = jf::readBool(j, "withoutTimestamps");
    o.wordTimestamps = jf::readBool(j, "wordTimestamps");
    o.maxInitialTimestamp = jf::readOptional<float>(j, "maxInitialTimestamp", jf::asFloat);
    o.maxWindowSeek = jf::readOptional<int64_t>(j, "maxWindowSeek", jf::asInt);
    o.clipTimestamps = jf::asFloatList(jf::member(j, "clipTimestamps"));
    o.windowClipTime = jf::readFloat(j, "windowClipTime");
    o.promptTokens = jf::readOptional<std::vector<int64_t>>(j, "promptTokens", jf::asIntList);
    o.prefixTokens = jf::readOptional<std::vector<int64_t>>(j, "prefixTokens", jf::asIntList);
    o.suppressBlank = jf::readBool(j, "suppressBlank");
    o.supressTokens = jf::asIntList(jf::member(j, "supressTokens"));
    o.compressionRatioThreshold = jf::readOptional<float>(j, "compressionRatioThreshold", jf::asFloat);
    o.logProbThreshold = jf::readOptional<float>(j, "logProbThreshold", jf::asFloat);
    o.firstTokenLogProbThreshold = jf::readOptional<float>(j, "firstTokenLogProbThreshold", jf::asFloat);
    o.noSpeechThreshold = jf::readOptional<float>(j, "noSpeechThreshold", jf::asFloat);
    o.concurrentWorkerCount = jf::readInt(j, "concurrentWorkerCount");
    // The lambda hands the value to ChunkingStrategy's own JSON conversion, in the place where the
    // other optional fields pass a jf reader.
    o.chunkingStrategy = jf::readOptional<ChunkingStrategy>(j, "chunkingStrategy",
                                                            [](const OrderedJson& v) { return v.get<ChunkingStrategy>(); });
    // Reached when no read has thrown, so the caller gets the complete record or keeps the old
    // one.
    options = std::move(o);
}

} // namespace ondrel
