#pragma once
// The four Whisper stage kinds the runtime provides. Each factory reads its dimensions from the
// description ("dimensions" of model.json) and its tensors from the weight set, widening or
// narrowing them once at load; see Platform/ML/runtime/README.md for names and shapes.
#include <memory>

namespace platform::ml {
class Stage;
class WeightSet;
struct MLModelConfiguration;
struct StageDescription;
} // namespace platform::ml

namespace platform::ml::runtime {

std::unique_ptr<Stage> makeMelSpectrogramStage(const StageDescription& description, std::shared_ptr<const WeightSet> weights,
                                               const MLModelConfiguration& configuration);
std::unique_ptr<Stage> makeAudioEncoderStage(const StageDescription& description, std::shared_ptr<const WeightSet> weights,
                                             const MLModelConfiguration& configuration);
std::unique_ptr<Stage> makeTextDecoderStage(const StageDescription& description, std::shared_ptr<const WeightSet> weights,
                                            const MLModelConfiguration& configuration);
std::unique_ptr<Stage> makeContextPrefillStage(const StageDescription& description,
                                               std::shared_ptr<const WeightSet> weights,
                                               const MLModelConfiguration& configuration);

} // namespace platform::ml::runtime
