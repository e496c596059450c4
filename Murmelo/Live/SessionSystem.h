#pragma once
// The real services of the live session on this machine: capture on the sound server (ProcessTap,
// Microphone, AudioApps, OutputKeeper), its default-output changes, logind's PrepareForSleep as the
// wake from sleep, and the shared local model with the WhisperEngine.
#include "Murmelo/Live/SessionServices.h"
#include "MurmeloCore/Cloud/TranscribeWire.h"

#include <memory>
#include <mutex>
#include <string>

namespace murmelo {

class WhisperModel;
class Backend;

// The hosted backend as the session's cloud: its configuration, reachability, and the cloud engine
// inside its fallback engine. call: none means TranscribeClient::call over the backend.
class BackendCloud final : public Cloud {
public:
    using Call = std::function<TranscribeWire::Outcome(const TranscribeWire::Request&)>;
    BackendCloud(Backend& backend, std::function<bool()> online, Call call = {});
    bool configured() const override;
    bool online() const override;
    std::shared_ptr<TranscriptionEngine> makeEngine(const std::optional<std::string>& lang, const std::string& appName,
                                                    const std::string& appId, const std::string& serverKey, Queue queue,
                                                    std::function<bool()> canFallBack, LocalMaker makeLocal) override;
    void discardUnsent(TranscriptionEngine& engine) override;

private:
    Backend& backend_;
    std::function<bool()> online_;
    Call call_;
};

class SoundServerCapture final : public CaptureSystem {
public:
    explicit SoundServerCapture(platform::audio::AudioBackend& backend = platform::audio::pulseAudio());
    bool available() override;
    bool requestMicAccess() override;
    std::vector<AudioAppGroup> listApps() override;
    bool isPlaying(const std::optional<std::vector<uint32_t>>& objects) override;
    std::unique_ptr<AppCapture> makeTap() override;
    std::unique_ptr<MicCapture> makeMic() override;
    std::shared_ptr<void> keepOutput() override;
    std::unique_ptr<Watch> deviceChanges() override;
    std::unique_ptr<Watch> wakes() override;

private:
    platform::audio::AudioBackend& backend_;
};

// logind's PrepareForSleep(false) on the system bus, through GIO on a thread of its own. Without a
// system bus it logs once and never calls.
std::unique_ptr<Watch> makeWakeWatch();

class SharedWhisperModel final : public LocalModel {
public:
    explicit SharedWhisperModel(WhisperModel& model);
    bool usable() const override;
    bool downloading() const override;
    std::shared_ptr<Load> beginLoad() override;
    std::shared_ptr<TranscriptionEngine> makeEngine(Pipeline pipe, std::shared_ptr<platform::dispatch::SerialQueue> queue,
                                                    std::vector<std::string> languages) override;

private:
    WhisperModel& model_;
};

// A model in a given folder, loaded on first use and kept (developer command, tests).
class FolderModel final : public LocalModel {
public:
    explicit FolderModel(std::string folder);
    bool usable() const override { return true; }
    bool downloading() const override { return false; }
    std::shared_ptr<Load> beginLoad() override;
    std::shared_ptr<TranscriptionEngine> makeEngine(Pipeline pipe, std::shared_ptr<platform::dispatch::SerialQueue> queue,
                                                    std::vector<std::string> languages) override;

private:
    std::string folder_;
    std::mutex lock_;
    Pipeline pipe_;
};

} // namespace murmelo
