// Converts a Marian translation checkpoint in the common hub layout (config.json, model.safetensors,
// source.spm, target.spm, vocab.json) into a model folder of ours: TextTranslator.mlmodelc with the
// tokenizer files beside it.
//
//   convert-translation-checkpoint CHECKPOINT_FOLDER OUTPUT_FOLDER
#include "Platform/ML/runtime/stages/TranslationCheckpoint.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    CLI::App app("Converts a Marian translation checkpoint in the common hub layout (config.json, model.safetensors, "
                 "source.spm, target.spm, vocab.json) into a model folder of ours. An existing output folder is written "
                 "over only when it is empty or a model folder.",
                 "convert-translation-checkpoint");
    std::string checkpoint, output;
    app.add_option("CHECKPOINT_FOLDER", checkpoint, "The checkpoint to convert")->required()->check(CLI::ExistingDirectory);
    app.add_option("OUTPUT_FOLDER", output, "The model folder to write")->required();
    CLI11_PARSE(app, argc, argv);

    try {
        platform::ml::runtime::convertTranslationCheckpoint(checkpoint, output);
    } catch (const std::exception& error) {
        std::cerr << "convert-translation-checkpoint: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
