// Writes a translation model folder (TextTranslator.mlmodelc, no tokenizer files) with
// deterministic random weights, for tests and benchmarks.
//
//   generate-translation-model OUTPUT [--size small|base] [--seed N]
#include "Platform/ML/runtime/stages/TranslatorModel.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

// Parses the size and seed, checks the output folder, then generates random tensors and writes
// them as a model. The dimensions follow from --size alone, and the seed feeds only the tensors.
// Parse errors leave through CLI11_PARSE before the try block, and later exceptions are printed
// with exit status 1.
int main(int argc, char** argv) {
    namespace runtime = platform::ml::runtime;
    CLI::App app("Writes a translation model folder with deterministic random weights (no tokenizer files), for tests "
                 "and benchmarks. An existing folder is written over only when it is empty or a model folder.",
                 "generate-translation-model");
    std::string output, size = "small";
    uint64_t seed = 1;
    app.add_option("OUTPUT", output, "The model folder to write")->required();
    app.add_option("--size", size, "small, or base (the Opus-MT size: 512 wide, 6 + 6 layers, 58101 tokens)")
        ->check(CLI::IsMember({"small", "base"}))
        ->capture_default_str();
    app.add_option("--seed", seed, "The random weights' seed")->check(CLI::NonNegativeNumber)->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    try {
        // Comes before the tensors are set up, so a refused target ends the run through the catch
        // block before the writer is called.
        runtime::checkModelFolderTarget(output);
        // IsMember has already limited size to two values, so anything but "base" here is "small".
        const auto dimensions = size == "base" ? runtime::baseTranslatorDimensions() : runtime::smallTranslatorDimensions();
        runtime::writeTranslatorModel(output, dimensions, 4, runtime::randomTranslatorTensors(seed));
    } catch (const std::exception& error) {
        std::cerr << "generate-translation-model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
