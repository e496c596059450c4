/*
 * Fills timing records from arguments and converts them to and from JSON. One static table pairs
 * each JSON key with a pointer to its member, and both converters walk that table, so the keys
 * written and the keys read cannot drift apart. A new field therefore has to be added to the
 * table, and to the constructor if callers should be able to set it.
 */
#include "Ondrel/Core/TranscriptionTimings.h"

#include "Ondrel/Core/ModelsJson.h"

namespace ondrel {

// Sets 31 of the 34 fields. pipelineStart, firstTokenTime and inputAudioSeconds have no argument
// and keep the defaults from their declarations. All values are doubles, so the compiler would
// accept a mixed-up pair; match them by name.
TranscriptionTimings::TranscriptionTimings(const Arguments& a)
    : modelLoading(a.modelLoading),
      prewarmLoadTime(a.prewarmLoadTime),
      encoderLoadTime(a.encoderLoadTime),
      decoderLoadTime(a.decoderLoadTime),
      encoderSpecializationTime(a.encoderSpecializationTime),
      decoderSpecializationTime(a.decoderSpecializationTime),
      tokenizerLoadTime(a.tokenizerLoadTime),
      audioLoading(a.audioLoading),
      audioProcessing(a.audioProcessing),
      logmels(a.logmels),
      encoding(a.encoding),
      prefill(a.prefill),
      decodingInit(a.decodingInit),
      decodingLoop(a.decodingLoop),
      decodingPredictions(a.decodingPredictions),
      decodingFiltering(a.decodingFiltering),
      decodingSampling(a.decodingSampling),
      decodingFallback(a.decodingFallback),
      decodingWindowing(a.decodingWindowing),
      decodingKvCaching(a.decodingKvCaching),
      decodingWordTimestamps(a.decodingTimestampAlignment),
      decodingNonPrediction(a.decodingNonPrediction),
      totalAudioProcessingRuns(a.totalAudioProcessingRuns),
      totalLogmelRuns(a.totalLogmelRuns),
      totalEncodingRuns(a.totalEncodingRuns),
      totalDecodingLoops(a.totalDecodingLoops),
      totalKVUpdateRuns(a.totalKVUpdateRuns),
      totalTimestampAlignmentRuns(a.totalTimestampAlignmentRuns),
      totalDecodingFallbacks(a.totalDecodingFallbacks),
      totalDecodingWindows(a.totalDecodingWindows),
      fullPipeline(a.fullPipeline) {}

const std::array<TranscriptionTimings::Field, 34>& TranscriptionTimings::fields() {
    using T = TranscriptionTimings;
    // Built on the first call and shared afterwards; C++ makes that first initialization
    // thread-safe. The size must match the entries: one too many does not compile, but one too few
    // does, leaving a last entry with an empty name and a null member pointer that the converters
    // would then use.
    static const std::array<Field, 34> table{{
        {"pipelineStart", &T::pipelineStart},
        {"firstTokenTime", &T::firstTokenTime},
        {"inputAudioSeconds", &T::inputAudioSeconds},
        {"modelLoading", &T::modelLoading},
        {"prewarmLoadTime", &T::prewarmLoadTime},
        {"encoderLoadTime", &T::encoderLoadTime},
        {"decoderLoadTime", &T::decoderLoadTime},
        {"encoderSpecializationTime", &T::encoderSpecializationTime},
        {"decoderSpecializationTime", &T::decoderSpecializationTime},
        {"tokenizerLoadTime", &T::tokenizerLoadTime},
        {"audioLoading", &T::audioLoading},
        {"audioProcessing", &T::audioProcessing},
        {"logmels", &T::logmels},
        {"encoding", &T::encoding},
        {"prefill", &T::prefill},
        {"decodingInit", &T::decodingInit},
        {"decodingLoop", &T::decodingLoop},
        {"decodingPredictions", &T::decodingPredictions},
        {"decodingFiltering", &T::decodingFiltering},
        {"decodingSampling", &T::decodingSampling},
        {"decodingFallback", &T::decodingFallback},
        {"decodingWindowing", &T::decodingWindowing},
        {"decodingKvCaching", &T::decodingKvCaching},
        {"decodingWordTimestamps", &T::decodingWordTimestamps},
        {"decodingNonPrediction", &T::decodingNonPrediction},
        {"totalAudioProcessingRuns", &T::totalAudioProcessingRuns},
        {"totalLogmelRuns", &T::totalLogmelRuns},
        {"totalEncodingRuns", &T::totalEncodingRuns},
        {"totalDecodingLoops", &T::totalDecodingLoops},
        {"totalKVUpdateRuns", &T::totalKVUpdateRuns},
        {"totalTimestampAlignmentRuns", &T::totalTimestampAlignmentRuns},
        {"totalDecodingFallbacks", &T::totalDecodingFallbacks},
        {"totalDecodingWindows", &T::totalDecodingWindows},
        {"fullPipeline", &T::fullPipeline},
    }};
    return table;
}

using platform::foundation::OrderedJson;

void to_json(OrderedJson& j, const TranscriptionTimings& timings) {
    j = OrderedJson::object();
    for (const auto& field : TranscriptionTimings::fields()) {
        // The table's order becomes the key order, since OrderedJson keeps insertion order.
        j[std::string(field.name)] = jsonfields::number(timings.*field.member);
    }
}

void from_json(const OrderedJson& j, TranscriptionTimings& timings) {
    // Reads into a fresh record and copies it over only after the last key, so a failure part way
    // leaves `timings` unchanged. Keys that are not in the table are ignored.
    TranscriptionTimings read;
    for (const auto& field : TranscriptionTimings::fields()) {
        // A string_view does not promise a terminating zero, hence the std::string. The temporary
        // lives until the end of the statement, so the pointer stays valid during the call.
        read.*field.member = jsonfields::readDouble(j, std::string(field.name).c_str());
    }
    timings = read;
}

} // namespace ondrel
