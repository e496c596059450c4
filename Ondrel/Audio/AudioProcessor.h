#pragma once
// The audio front end's built-in implementation. Its static operations come by concern from
// AudioFileLoader (files), AudioBufferConversion (buffers), AudioEnergyMeasures (energy and
// voice tests) and AudioDeviceListing (input devices), offered here under AudioProcessor's name;
// its own state is the live capture's sample history and block energies.
#include "Ondrel/Audio/AudioBufferConversion.h"
#include "Ondrel/Audio/AudioDevices.h"
#include "Ondrel/Audio/AudioEnergy.h"
#include "Ondrel/Audio/AudioFileLoader.h"
#include "Ondrel/Audio/AudioProcessing.h"

#include <mutex>

namespace ondrel {

// Thread contract: the instance state (samples, energies, window) sits behind one mutex, so the
// live capture may append from its audio thread while others read.
class AudioProcessor : public AudioProcessing,
                       public AudioFileLoader,
                       public AudioBufferConversion,
                       public AudioEnergyMeasures,
                       public AudioDeviceListing {
public:
    using ChannelMode = AudioInputConfig::ChannelMode;
    // From a file and from a buffer.
    using AudioFileLoader::resampleAudio;
    using AudioBufferConversion::resampleAudio;

    AudioProcessor() = default;

    std::vector<float> audioSamples() const override;
    void setAudioSamples(std::vector<float> samples);
    std::vector<AudioEnergy> audioEnergy() const;
    void setAudioEnergy(std::vector<AudioEnergy> energy);
    int relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(int window) override;
    // The rel column of audioEnergy.
    std::vector<float> relativeEnergy() const override;
    // Keeps the newest keepingLast samples; nothing changes when there are no more than that.
    void purgeAudioSamples(int64_t keepingLast) override;
    std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                      int64_t toLength) override;

private:
    mutable std::mutex mutex_;
    std::vector<float> audioSamples_;
    std::vector<AudioEnergy> audioEnergy_;
    int relativeEnergyWindow_ = 20;
};

} // namespace ondrel
