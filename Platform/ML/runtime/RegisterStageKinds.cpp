/*
 * Binds each kind name a model folder can carry to the factory function that builds its stage; a
 * second call on the same registry only puts these factories back in place.
 */
#include "Platform/ML/StageRegistry.h"
#include "Platform/ML/runtime/stages/StageKinds.h"
#include "Platform/ML/runtime/stages/TranslatorModel.h"

namespace platform::ml::runtime {

void registerStageKinds(StageRegistry& registry) {
    registry.registerKind("MelSpectrogram", makeMelSpectrogramStage);
    registry.registerKind("AudioEncoder", makeAudioEncoderStage);
    registry.registerKind("TextDecoder", makeTextDecoderStage);
    registry.registerKind("TextDecoderContextPrefill", makeContextPrefillStage);
    registry.registerKind("TextTranslator", makeTextTranslatorStage);
}

} // namespace platform::ml::runtime
