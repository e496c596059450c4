#pragma once
// The speech engine's fixed values: decoding limits, audio sizes, default language and punctuation,
// model-repository defaults and the language table. Literal members are constexpr; the tables are
// built once, on first use, and shared read-only afterwards.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct ModelSupportConfig;

struct Constants {
    static constexpr int maxTokenContext = 224;
    // Samples per second of the audio every stage works on (mono).
    static constexpr int sampleRate = 16000;
    static constexpr int defaultWindowSamples = 30 * sampleRate;
    static constexpr uint32_t defaultAudioReadFrameSize = 1323000;
    static constexpr std::string_view defaultLanguageCode = "en";
    // Joined to the following word by word timing: " ' “ ¡ ¿ ( [ { -
    static constexpr std::string_view defaultPrependPunctuations = "\"'\u201C\u00A1\u00BF([{-";
    // Joined to the preceding word: " ' . 。 , ， ! ！ ? ？ : ： ” ) ] } 、
    static constexpr std::string_view defaultAppendPunctuations =
        "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";
    static constexpr std::string_view defaultRemoteConfigName = "config.json";
    static constexpr std::string_view defaultRemoteEndpoint = "https://huggingface.co";

    // "<", "|", ">": stripped from both ends of special token texts.
    static const std::set<char32_t>& specialTokenCharacters();
    // Lower-case English language name -> language code (112 names, 100 codes).
    static const std::map<std::string, std::string>& languages();
    static const std::set<std::string>& languageCodes();

    // The built-in device support catalogue and its model names; defined with the catalogue.
    static const ModelSupportConfig& fallbackModelSupportConfig();
    static const std::vector<std::string>& knownModels();
};

} // namespace ondrel
