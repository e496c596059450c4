#pragma once
// The "TextTranslator" stage kind and the model folders that hold it. A translation model folder
// of ours holds "TextTranslator.mlmodelc" (model.json with the dimensions, weights.safetensors in
// half precision) and beside it the tokenizer files source.spm, target.spm and vocab.json.
//
// Dimensions: vocabulary, width, heads, encoder_layers, decoder_layers, feed_forward, positions,
// pad_token, end_token, decoder_start_token, num_beams. Tensors, as the hub layout names them
// without "model.": shared.weight [V, D]; final_logits_bias [V]; per encoder layer
// encoder.layers.N.self_attn.{q,k,v,out}_proj.{weight,bias}, self_attn_layer_norm, fc1 [F, D],
// fc2 [D, F], final_layer_norm; per decoder layer the same and encoder_attn.*,
// encoder_attn_layer_norm.
// Features: input "input_ids" int32 [1, positions] (the source row, "</s>" last, then padding),
// optional "num_beams" int32 [1]; output "output_ids" int32 [1, positions] (the translation, then
// "</s>", then padding).
#include "Platform/ML/runtime/layers/Translator.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <filesystem>
#include <memory>

namespace platform::ml {
class Stage;
class WeightSet;
struct MLModelConfiguration;
struct StageDescription;
} // namespace platform::ml

namespace platform::ml::runtime {

inline constexpr const char* kTranslatorStageFolder = "TextTranslator.mlmodelc";

std::unique_ptr<Stage> makeTextTranslatorStage(const StageDescription& description, std::shared_ptr<const WeightSet> weights,
                                               const MLModelConfiguration& configuration);

// The network of a description and its weights; MLModelError naming the file for a dimension out
// of bounds or a missing or misshapen tensor.
std::shared_ptr<const Translator> loadTranslator(const StageDescription& description, std::shared_ptr<const WeightSet> weights);
// The same from a model folder (the one holding TextTranslator.mlmodelc).
std::shared_ptr<const Translator> loadTranslatorFolder(const std::filesystem::path& modelFolder);
// The beam count the model was made for (num_beams).
int translatorBeams(const std::filesystem::path& modelFolder);

// A small model for tests, and the base size (Opus-MT's) for benchmarks.
TranslatorDimensions smallTranslatorDimensions();
TranslatorDimensions baseTranslatorDimensions();

// Deterministic random weights of sensible scale for a seed.
TensorSource randomTranslatorTensors(uint64_t seed);

// Writes <folder>/TextTranslator.mlmodelc (the folder is created; an earlier stage folder of the
// same name is written over). Tensors are asked for by the names above.
void writeTranslatorModel(const std::filesystem::path& folder, const TranslatorDimensions& dimensions, int beams,
                          const TensorSource& tensors);

} // namespace platform::ml::runtime
