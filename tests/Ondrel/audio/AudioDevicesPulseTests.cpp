// Runs against the private PulseAudio daemon of scripts/with-pulseaudio (a null sink).
#include "Ondrel/Audio/AudioProcessor.h"

#include "support/EngineLogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace ondrel;

namespace {

// Runs a shell command and returns its standard output without trailing newlines and spaces, so
// that an id can go straight into the next command. The result is also empty when the pipe can't
// be opened.
std::string capture(const std::string& command) {
    std::array<char, 256> chunk{};
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    while (fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A source made for one test, removed again at its end.
struct VirtualSource {
    // The module number that pactl prints on loading. Empty means that loading failed, and the
    // destructor then has nothing to unload.
    std::string module;
    VirtualSource(const std::string& name, const std::string& description, int channels) {
        module = capture("pactl load-module module-remap-source master=murmelo_test.monitor source_name=" + name +
                         " channels=" + std::to_string(channels) + " source_properties=device.description=" + description);
    }
    ~VirtualSource() {
        if (!module.empty()) std::system(("pactl unload-module " + module).c_str());
    }
    // Finds the source by its name in the second column of the list. When no source has the name
    // the output is empty and std::stoul throws.
    uint32_t index(const std::string& name) const {
        return static_cast<uint32_t>(std::stoul(capture("pactl list short sources | awk '$2==\"" + name + "\" {print $1}'")));
    }
};

} // namespace

TEST(PulseAudioDevices, ListsInputSourcesButNotMonitors) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/with-pulseaudio";
    VirtualSource mono("murmelo_mic", "VirtualMic", 1);
    VirtualSource stereo("murmelo_line", "LineIn", 2);
    // Checked before index() is called, so a failed load ends the test here and not with an
    // exception.
    ASSERT_FALSE(mono.module.empty());
    ASSERT_FALSE(stereo.module.empty());

    auto devices = AudioProcessor::getAudioDevices();
    EXPECT_EQ(devices, (std::vector<AudioDevice>{{mono.index("murmelo_mic"), "VirtualMic"},
                                                 {stereo.index("murmelo_line"), "LineIn"}}));
}

TEST(PulseAudioDevices, UnreachableServerGivesEmptyList) {
    // Copied into a string, because setenv may change the storage that getenv points to.
    const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/murmelo/native", 1);
    testsupport::EngineLogCapture log;
    EXPECT_TRUE(AudioProcessor::getAudioDevices().empty());
    EXPECT_TRUE(log.contains("Error: Unable to get the number of audio devices."));
    setenv("PULSE_SERVER", saved.c_str(), 1);
}
