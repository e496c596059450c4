#pragma once
// The Whisper model sizes, and the per-stage compute-unit choice.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace platform::ml {
enum class MLComputeUnits : int; // Platform/ML/MLModel.h
}

namespace ondrel {

class ModelVariant {
public:
    enum Value {
        tiny,
        tinyEn,
        base,
        baseEn,
        small,
        smallEn,
        medium,
        mediumEn,
        large,
        largev2,
        largev3,
    };

    constexpr ModelVariant(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; } // switch and compare by case

    // "tiny", "tiny.en", ..., "large-v2", "large-v3".
    std::string_view description() const;
    bool isMultilingual() const;
    // Every case in declaration order.
    static const std::array<ModelVariant, 11>& allCases();

private:
    Value value_;
};

// Where each stage model runs. The Linux runtime runs every stage on the CPU; the choice is kept
// and handed to the model loader as the configuration asks.
struct ModelComputeOptions {
    using MLComputeUnits = platform::ml::MLComputeUnits;

    // Mel cpuAndGPU, encoder cpuAndNeuralEngine, decoder cpuAndNeuralEngine, prefill cpuOnly.
    ModelComputeOptions();
    // An absent encoder choice becomes cpuAndNeuralEngine (the current-system choice).
    ModelComputeOptions(MLComputeUnits melCompute, std::optional<MLComputeUnits> audioEncoderCompute,
                        MLComputeUnits textDecoderCompute, MLComputeUnits prefillCompute);

    MLComputeUnits melCompute;
    MLComputeUnits audioEncoderCompute;
    MLComputeUnits textDecoderCompute;
    MLComputeUnits prefillCompute;

    friend bool operator==(const ModelComputeOptions&, const ModelComputeOptions&) = default;
};

} // namespace ondrel

template <>
struct std::hash<ondrel::ModelVariant> {
    size_t operator()(ondrel::ModelVariant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<ondrel::ModelVariant::Value>(variant)));
    }
};
