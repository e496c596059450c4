/*
 * Connects the radar to the sound server: groups() takes a reading through AudioApps, and watch()
 * opens a separate connection whose stream events call back. The returned ServerWatch owns that
 * connection, so the subscription lasts as long as the caller keeps it.
 */
#include "Murmelo/Radar/RadarAudio.h"

#include "Platform/Audio/AudioServer.h"

namespace murmelo::radar {

namespace {

// The connection that carries the subscription; destroying it ends the events.
class ServerWatch final : public RadarWatch {
public:
    explicit ServerWatch(std::unique_ptr<platform::audio::AudioServer> server) : server_(std::move(server)) {}

private:
    std::unique_ptr<platform::audio::AudioServer> server_;
};

class PulseRadarAudio final : public RadarAudio {
public:
    explicit PulseRadarAudio(AudioApps::Environment env) : env_(std::move(env)) {}

    std::vector<AudioApps::Group> groups(const Filter& readInputOf) override {
        return AudioApps::groups(readInputOf, env_);
    }

    std::unique_ptr<RadarWatch> watch(std::function<void()> changed) override {
        // Without a backend there is nothing to connect to, which the caller sees just like a
        // failed connection: as null.
        if (!env_.backend) return nullptr;
        platform::audio::ServerHandlers handlers;
        handlers.onStreamsChanged = std::move(changed);
        try {
            // An AudioError while connecting becomes null, so it does not reach the radar as an
            // exception.
            return std::make_unique<ServerWatch>(env_.backend->connect("Murmelo radar", std::move(handlers)));
        } catch (const platform::audio::AudioError&) {
            return nullptr;
        }
    }

private:
    AudioApps::Environment env_;
};

} // namespace

std::shared_ptr<RadarAudio> makePulseRadarAudio(AudioApps::Environment env) {
    return std::make_shared<PulseRadarAudio>(std::move(env));
}

} // namespace murmelo::radar
