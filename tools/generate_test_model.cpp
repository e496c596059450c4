// Writes a Whisper model folder with deterministic random weights, for tests and benchmarks.
//
//   generate-test-model OUTPUT [--size tiny|base] [--seed N] [--mels 80|128]
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using platform::ml::runtime::WhisperDimensions;
    if (argc < 2) {
        std::cerr << "usage: generate-test-model OUTPUT [--size tiny|base] [--seed N] [--mels 80|128]\n";
        return 2;
    }
    std::string output = argv[1], size = "tiny";
    unsigned long long seed = 1;
    int mels = 80;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--size") {
            size = value;
        } else if (option == "--seed") {
            seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (option == "--mels") {
            mels = std::atoi(value.c_str());
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    if (size != "tiny" && size != "base") {
        std::cerr << "unknown size " << size << "\n";
        return 2;
    }
    WhisperDimensions dimensions = size == "base" ? WhisperDimensions::base() : WhisperDimensions::tiny();
    dimensions.melCount = mels;
    try {
        platform::ml::runtime::writeWhisperModel(output, dimensions, platform::ml::runtime::randomWhisperTensors(seed));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
