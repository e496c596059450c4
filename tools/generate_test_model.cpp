// Writes a Whisper model folder with deterministic random weights, for tests and benchmarks.
//
//   generate-test-model OUTPUT [--size tiny|base] [--seed N] [--mels 80|128]
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

// Turns the command line into dimensions and a seed, then hands both to the model writer. Parsing
// comes first and ends the program on --help or a bad argument, so nothing is written in those
// cases. The seed arrives as text and is converted by its validator, while the other options use
// CLI11's own conversion. Exceptions from the writing step become a message and exit status 1.
int main(int argc, char** argv) {
    using platform::ml::runtime::WhisperDimensions;
    CLI::App app("Writes a Whisper model folder with deterministic random weights, for tests and benchmarks. "
                 "An existing folder is written over only when it is empty or a model folder.",
                 "generate-test-model");
    std::string output, size = "tiny";
    uint64_t seed = 1;
    int mels = 80;
    app.add_option("OUTPUT", output, "The model folder to write")->required();
    app.add_option("--size", size, "The model's dimensions")->check(CLI::IsMember({"tiny", "base"}))->capture_default_str();
    // Read here in base 10: CLI11's number parser takes "-3" as 2^64 - 3, "010" as octal and clamps overflow.
    std::string seedText = "1";
    // Checks and converts in one step: on success the number is already in seed, and the empty
    // string returned tells CLI11 that the text is valid.
    const CLI::Validator decimal(
        [&seed](std::string& text) -> std::string {
            // from_chars stops at the first character that is no digit, so "12x" parses as 12 but
            // leaves end before the x and is refused. A value past 64 bits sets error instead.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
            if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size()) {
                return "not a decimal number below 2^64: " + text;
            }
            return "";
        },
        "UINT");
    // The validator runs on text the user gives, not on the default, so seed and seedText must
    // start with the same value.
    app.add_option("--seed", seedText, "The random weights' seed (the same seed gives the same model)")
        ->check(decimal)
        ->capture_default_str();
    app.add_option("--mels", mels, "Mel bands of the audio front end")->check(CLI::IsMember({80, 128}))->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    WhisperDimensions dimensions = size == "base" ? WhisperDimensions::base() : WhisperDimensions::tiny();
    // Set after the size is chosen, because the assignment above replaces the whole structure.
    dimensions.melCount = mels;
    try {
        platform::ml::runtime::writeWhisperModel(output, dimensions, platform::ml::runtime::randomWhisperTensors(seed));
    } catch (const std::exception& error) {
        std::cerr << "generate-test-model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
