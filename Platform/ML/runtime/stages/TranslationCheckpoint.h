#pragma once
// Conversion of a Marian translation checkpoint in the common hub layout (config.json with
// model_type "marian", model.safetensors, source.spm, target.spm, vocab.json) into a model folder
// of ours: TextTranslator.mlmodelc (TranslatorModel.h) with the tokenizer files copied beside it.
// The configuration is checked before any weight is read (dimensions within bounds, the block
// form and activation the runtime implements), the tokenizer files are loaded and checked against
// the configuration, and every tensor must have its shape. F16, F32 and F64 tensors are read.
// Throws MLModelError naming the file at fault; an output folder that exists and is not a model
// folder is refused before anything is read.
#include <filesystem>

namespace platform::ml::runtime {

void convertTranslationCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& output);

} // namespace platform::ml::runtime
