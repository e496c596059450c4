// Converts a Whisper checkpoint folder in the common hub layout (config.json, model.safetensors,
// tokenizer.json, optionally generation_config.json and tokenizer_config.json) into a model folder
// of ours: the stage folders, with tokenizer.json (and tokenizer_config.json) beside them.
//
//   convert-whisper-checkpoint CHECKPOINT_FOLDER OUTPUT_FOLDER [--prefill]
#include "Platform/ML/runtime/stages/WhisperCheckpoint.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using platform::ml::runtime::PrefillStage;
    CLI::App app("Converts a Whisper checkpoint folder in the common hub layout (config.json, model.safetensors, "
                 "tokenizer.json) into a model folder of ours. An existing output folder is written over only when "
                 "it is empty or a model folder.",
                 "convert-whisper-checkpoint");
    std::string checkpoint, output;
    bool prefill = false;
    app.add_option("CHECKPOINT_FOLDER", checkpoint, "The checkpoint to convert")->required()->check(CLI::ExistingDirectory);
    app.add_option("OUTPUT_FOLDER", output, "The model folder to write")->required();
    app.add_flag("--prefill", prefill,
                 "Also write the TextDecoderContextPrefill stage: the prompt's decoder cache computed over a silent "
                 "window, exact for the first decoder layer only, so decoding with it is approximate");
    CLI11_PARSE(app, argc, argv);

    try {
        platform::ml::runtime::convertWhisperCheckpoint(checkpoint, output,
                                                        prefill ? PrefillStage::approximate : PrefillStage::omit);
    } catch (const std::exception& error) {
        std::cerr << "convert-whisper-checkpoint: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
