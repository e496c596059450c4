// murmelo-capture --list
// murmelo-capture (--app ID | --system | --mic) [--seconds N] OUT.wav
//
// Captures as the live session does (16 kHz mono) and writes 16-bit PCM WAV. An application is
// named by an id from --list, or by the macOS id of a known call application.
#include "Murmelo/Live/AudioApps.h"
#include "Murmelo/Live/Microphone.h"
#include "Murmelo/Live/ProcessTap.h"
#include "MurmeloCore/Radar/AppIdentifiers.h"
#include "Platform/Foundation/BaseDirectories.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>

using namespace murmelo;

namespace {

// Records sound from a tap or the microphone into memory and writes it as a WAV file once enough
// has arrived, or lists the applications instead. Capture callbacks append to a shared sample
// buffer and wake main, which waits for the wanted length, an error or a time limit. One mutex
// guards the buffer and the error text. After the wait main stops the source, trims the buffer and
// saves it, so a capture that broke off still leaves its recording.
bool writeWav(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    // Writes the lowest byte first, as WAV requires, whatever the machine's own order: 16000 is
    // 0x3E80 and goes out in four bytes as 80 3E 00 00.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36, plus the samples.
    put(36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);         // PCM
    put(1, 2);         // mono
    put(16000, 4);     // rate
    put(16000 * 2, 4); // bytes per second
    put(2, 2);         // bytes per frame
    put(16, 2);        // bits
    out.write("data", 4);
    put(data, 4);
    for (float s : samples) {
        // Clamping comes first because a louder sample would not fit 16 bits and would wrap to the
        // other sign. With this scale 1.0 becomes 32767, -1.0 becomes -32767 and 0.5 becomes
        // 16384.
        const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        put(static_cast<uint16_t>(v), 2);
    }
    // A file that could not be opened leaves the stream in a failed state, so a bad path also ends
    // up as false here.
    return static_cast<bool>(out);
}

int list() {
    const auto apps = AudioApps::list();
    if (apps.empty()) std::cout << "no applications play or record sound\n";
    for (const auto& g : apps) {
        std::string streams;
        for (uint32_t s : g.processObjects) {
            if (!streams.empty()) streams += ',';
            streams += std::to_string(s);
        }
        // "silent" is padded to the width of "playing " so that the ids line up.
        std::cout << (g.playing ? "playing " : "silent  ") << g.id << "  \"" << g.name << "\"";
        if (!streams.empty()) std::cout << "  streams " << streams;
        std::cout << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The application's log file keeps one launch; this tool writes its own beside it.
    setenv("XDG_STATE_HOME", (platform::foundation::stateHome() / "murmelo-capture").c_str(), 1);

    CLI::App cli{"Records one application's sound, the whole system or the microphone as 16 kHz mono WAV, "
                 "or lists the applications that play or record sound."};
    bool listApps = false, system = false, mic = false;
    std::string appId, out;
    double seconds = 10;
    auto* listOption = cli.add_flag("--list", listApps, "List the applications and exit");
    auto* appOption = cli.add_option("--app", appId, "Record this application (an id from --list)");
    auto* systemOption = cli.add_flag("--system", system, "Record everything the default output plays");
    auto* micOption = cli.add_flag("--mic", mic, "Record the default input");
    cli.add_option("--seconds", seconds, "How long to record")->check(CLI::PositiveNumber)->capture_default_str();
    cli.add_option("out", out, "The WAV file to write");
    // Each pair is declared once, in three shrinking lines: 3 + 2 + 1 covers all six pairs of the
    // four choices.
    listOption->excludes(appOption)->excludes(systemOption)->excludes(micOption);
    appOption->excludes(systemOption)->excludes(micOption);
    systemOption->excludes(micOption);
    CLI11_PARSE(cli, argc, argv);

    if (listApps) return list();
    // The exclusions allow at most one choice; this check demands at least one. Usage errors found
    // here return 2, capture and write errors 1.
    if (appId.empty() && !system && !mic) {
        std::cerr << "Choose --list, --app ID, --system or --mic\n" << cli.help();
        return 2;
    }
    if (out.empty()) {
        std::cerr << "Name the WAV file to write\n";
        return 2;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::optional<std::string> failure;
    // Holds the lock while it appends, since main reads the size in its wait condition, and wakes
    // main after each block.
    auto onSamples = [&](std::vector<float> block) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), block.begin(), block.end());
        changed.notify_all();
    };
    auto onError = [&](const CoreAudioError& e) {
        std::lock_guard lock(mutex);
        failure = e.what();
        changed.notify_all();
    };

    // Declared after the mutex, the condition and the buffer, so they are destroyed before them.
    // The callbacks hold references to those objects.
    std::optional<ProcessTap> tap;
    std::optional<Microphone> microphone;
    try {
        if (mic) {
            if (!Microphone::requestAccess()) {
                std::cerr << "The sound server refuses to let this program record\n";
                return 1;
            }
            microphone.emplace();
            // Both callbacks are in place before start, so no early block or error is missed.
            microphone->onSamples = onSamples;
            microphone->onError = onError;
            microphone->start();
        } else {
            ProcessTap::Target target = ProcessTap::Target::system();
            if (!appId.empty()) {
                const auto apps = AudioApps::list();
                // Matches through sameApp rather than by equal text, which lets --app take an id
                // that differs from the listed one.
                auto it = std::find_if(apps.begin(), apps.end(),
                                       [&](const AudioAppGroup& g) { return AppIdentifiers::sameApp(g.id, appId); });
                // Two separate refusals: the application is not in the list, or it is listed but
                // has no stream to tap.
                if (it == apps.end() || it->processObjects.empty()) {
                    std::cerr << appId << (it == apps.end() ? " is not listed" : " has no playback stream") << "\n";
                    return 1;
                }
                target = ProcessTap::Target::processes(it->processObjects);
            }
            tap.emplace();
            tap->onSamples = onSamples;
            tap->onError = onError;
            tap->start(target);
        }
    } catch (const CoreAudioError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }

    // Count recorded time, not wall time: a tap's first block can come late. An application
    // that stays silent delivers nothing, so wall time bounds the wait.
    const size_t wanted = static_cast<size_t>(seconds * 16000);
    {
        std::unique_lock lock(mutex);
        // For 10 seconds this waits for 160000 samples, but at most 13 seconds. The lock is
        // released during the wait so that the callbacks can append, and the condition is tested
        // again after each wake-up.
        changed.wait_for(lock, std::chrono::duration<double>(seconds + 3),
                         [&] { return samples.size() >= wanted || failure.has_value(); });
    }
    // The block above has given the lock back, so a callback still waiting for it can finish while
    // the source stops.
    if (tap) tap->stop();
    if (microphone) microphone->stop();

    std::lock_guard lock(mutex);
    // Blocks arrive whole, so the last one can run past the wanted length. A shorter recording is
    // kept as it is.
    if (samples.size() > wanted) samples.resize(wanted);
    if (!writeWav(out, samples)) {
        std::cerr << "Cannot write " << out << "\n";
        return 1;
    }
    std::cout << "wrote " << samples.size() / 16000.0 << " s to " << out << "\n";
    // Reported only after the file is written: what was recorded before the error is kept, yet the
    // exit status is 1.
    if (failure) {
        std::cerr << "capture ended: " << *failure << "\n";
        return 1;
    }
    return 0;
}
