// Converts a Whisper checkpoint folder in the common hub layout (config.json, model.safetensors,
// tokenizer.json, optionally generation_config.json and tokenizer_config.json) into a model folder
// of ours: the four stage folders, with tokenizer.json (and tokenizer_config.json) beside them.
//
//   convert-whisper-checkpoint CHECKPOINT_FOLDER OUTPUT_FOLDER
#include "Platform/ML/runtime/stages/WhisperCheckpoint.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: convert-whisper-checkpoint CHECKPOINT_FOLDER OUTPUT_FOLDER\n";
        return 2;
    }
    try {
        platform::ml::runtime::convertWhisperCheckpoint(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
