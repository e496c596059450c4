#pragma once
// The language pairs this program can fetch: public Opus-MT checkpoints on the model hub, one
// repository per direction. A pair is looked up by language (regions do not count, scripts do).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct TranslationCatalogue {
    struct Pair {
        std::string source, target; // page codes ("en", "zh-Hans")
        std::string repository;     // the checkpoint on the hub
        // The converted model's folder name under the models folder's "translation".
        std::string folderName() const { return source + "-" + target; }
    };
    static constexpr std::string_view revision = "main";
    // What the prompt tells the user to expect.
    static constexpr int approximateMegabytes = 300;

    static const std::vector<Pair>& pairs();
    static std::optional<Pair> find(std::string_view source, std::string_view target);
    // Every language of the table, once, in table order.
    static std::vector<std::string> codes();
};

// The language of a row sent without one: the recognizer's dominant language when its probability
// is at least 0.6, the text has more than one word or more than five characters, and the code is a
// language tag; as a translation locale code.
struct TranslationDetection {
    static constexpr double minimumProbability = 0.6;
    static std::optional<std::string> language(std::string_view text, const std::optional<std::string>& dominant,
                                               std::optional<double> probability);
};

} // namespace murmelo
