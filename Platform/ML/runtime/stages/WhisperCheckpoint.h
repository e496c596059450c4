#pragma once
// Conversion of a Whisper checkpoint folder in the common hub layout (config.json,
// model.safetensors, tokenizer.json, optionally generation_config.json with "alignment_heads" and
// tokenizer_config.json) into a model folder of ours: the stage folders (WhisperModelWriter) with
// tokenizer.json and tokenizer_config.json copied beside them, where tokenizer loading looks.
// Weight names of the hub layout ("model.encoder.layers.0.self_attn.q_proj.weight") map to ours
// ("encoder.blocks.0.attn.query.weight"); F16, F32 and F64 tensors are read. Throws MLModelError
// naming the file at fault; an output folder writeWhisperModel would refuse is refused before the
// checkpoint is read.
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <filesystem>
#include <string>

namespace platform::ml::runtime {

// The prefill stage only when asked: it is approximate (WhisperModelWriter.h says why).
void convertWhisperCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& output,
                              PrefillStage prefill = PrefillStage::omit);

// The hub-layout name of one of our tensor names ("decoder.blocks.1.cross_attn.key.weight" →
// "decoder.layers.1.encoder_attn.k_proj.weight"), without the "model." prefix.
std::string hubTensorName(const std::string& ours);

} // namespace platform::ml::runtime
