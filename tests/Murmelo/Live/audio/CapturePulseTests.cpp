// Runs against the private PulseAudio daemon of scripts/with-pulseaudio (one null sink, the
// default output). Applications are paplay processes playing tones, told apart by the
// application.id property; extra sinks and sources are loaded per test and unloaded again.
#include "Murmelo/Live/AudioApps.h"
#include "Murmelo/Live/Microphone.h"
#include "Murmelo/Live/ProcessTap.h"

#include "../LiveTestSupport.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>


using namespace murmelo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::audio::interleave;
using testsupport::audio::sine;

namespace {

// Runs a shell command and returns its standard output without trailing newlines and spaces, so a
// printed index or name can go straight into the next command. The result is empty if the command
// cannot be started or prints nothing; the deleter, pclose, waits for the command to end.
std::string output(const std::string& command) {
    std::array<char, 256> chunk{};
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    while (fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A tone file, made once per frequency.
std::string toneFile(double frequency) {
    // Static, so all tests of one run share the folder and each tone is written once.
    static const fs::path folder = testsupport::audio::scratchFolder("tones");
    // Only the whole part of the frequency is in the name, so 440 and 440.5 would share a file;
    // the tests use whole numbers.
    const fs::path file = folder / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
    if (!fs::exists(file)) {
        // Thirty seconds is longer than any capture asked for here. At an amplitude of 0.3, two
        // tones mixed on one output reach at most 0.6 and do not clip.
        const auto tone = sine(frequency, 30.0, 48000, 0.3f);
        testsupport::audio::writeWav(file.string(), interleave({tone, tone}), 48000, 2);
    }
    return file.string();
}

// An application playing a tone, known as `id`.
class Player : public testsupport::audio::ChildProcess {
public:
    Player(const std::string& id, double frequency, const std::string& device = "",
           std::vector<std::string> environment = {})
        : ChildProcess(arguments(id, frequency, device), std::move(environment)) {}

private:
    // Static because its result is an argument of the base class constructor, which runs before a
    // Player object exists.
    static std::vector<std::string> arguments(const std::string& id, double frequency, const std::string& device) {
        std::vector<std::string> a = {"paplay", "--property=application.id=" + id,
                                      "--property=application.name=Tone " + id};
        // Without a device, paplay uses the server's default output.
        if (!device.empty()) a.push_back("--device=" + device);
        a.push_back(toneFile(frequency));
        return a;
    }
};

// A module loaded for one test.
struct Module {
    // pactl prints the index of the module it loaded. It stays empty if loading failed, which the
    // tests check and the destructor uses to skip the unload.
    std::string index;
    explicit Module(const std::string& arguments) { index = output("pactl load-module " + arguments); }
    ~Module() {
        if (!index.empty()) std::system(("pactl unload-module " + index).c_str());
    }
};

std::optional<AudioAppGroup> listed(const std::string& id) {
    for (auto& g : AudioApps::list())
        if (g.id == id) return g;
    return std::nullopt;
}

// Waits until the application is listed as playing.
AudioAppGroup playing(const std::string& id) {
    // Holds the answer of the last poll, so it can be used after the wait. If the application is
    // not listed then, the test is marked as failed and gets an empty group.
    std::optional<AudioAppGroup> found;
    livetest::eventually([&] {
        found = listed(id);
        return found && found->playing;
    });
    if (!found) {
        ADD_FAILURE() << id << " is not listed";
        return {};
    }
    return *found;
}

// Power of one frequency in the samples (16 kHz), relative to their total power.
double share(const std::vector<float>& x, double frequency) {
    const double w = 2 * M_PI * frequency / 16000, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += static_cast<double>(v) * v;
    }
    const double power = (s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / static_cast<double>(x.size());
    return total > 0 ? power / total : 0;
}

// The samples after the first half second (start-up), of the first `seconds`.
std::vector<float> settled(const std::vector<float>& all, double seconds) {
    // 8000 samples are half a second at 16 kHz. With `seconds` = 3 the range is 8000 to 48,000,
    // which leaves 40,000 samples. A capture shorter than half a second gives an empty vector,
    // whose share is 0.
    const size_t from = 8000, to = std::min(all.size(), static_cast<size_t>(seconds * 16000));
    if (to <= from) return {};
    return {all.begin() + from, all.begin() + static_cast<long>(to)};
}

class PulseCapture : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so nothing is played or loaded on
    // the user's own sound server.
    void SetUp() override { ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/with-pulseaudio"; }
    livetest::LogLines log;
};

} // namespace

TEST_F(PulseCapture, APlayingApplicationIsListedAndThisProgramIsNot) {
    Player a("murmelo.test.a", 440);
    const auto group = playing("murmelo.test.a");
    EXPECT_EQ(group.name, "Tone murmelo.test.a");
    // One paplay process has one playback stream, so the group holds one object.
    EXPECT_EQ(group.processObjects.size(), 1u);
    EXPECT_TRUE(AudioApps::isPlaying(group.processObjects));

    // Our own capture streams are never listed.
    ProcessTap tap;
    // Opens a capture stream of this program, which the loop below would report if it were listed.
    tap.start(ProcessTap::Target::system());
    for (const auto& g : AudioApps::groups([](const std::string&) { return true; }))
        EXPECT_EQ(g.id, "murmelo.test.a") << "listed: " << g.id << " (" << g.name << ")";

    a.stop(SIGTERM);
    // The list follows the server with some delay after the process ends, so the check polls.
    EXPECT_TRUE(livetest::eventually([] { return !listed("murmelo.test.a"); }));
}

TEST_F(PulseCapture, OneApplicationIsCapturedWithoutTheOther) {
    Player a("murmelo.test.a", 440);
    Player b("murmelo.test.b", 1000);
    const auto group = playing("murmelo.test.a");
    // Only the wait matters here: the second tone must be sounding before the tap starts, or its
    // absence from the capture would prove nothing.
    playing("murmelo.test.b");

    // Declared before the tap and so destroyed after it; the tap's callbacks write into it.
    livetest::Collector collected;
    ProcessTap tap;
    tap.onSamples = collected.samples();
    tap.onError = collected.errors<CoreAudioError>();
    tap.start(ProcessTap::Target::processes(group.processObjects));
    // Samples arrive at 16 kHz, so this is three seconds of sound.
    ASSERT_TRUE(collected.waitForSamples(3 * 16000));
    tap.stop();

    const auto heard = settled(collected.allSamples(), 3);
    // The chosen tone should be nearly all of the power, and the other one practically absent.
    // Together the two checks rule out both a mix and the wrong application.
    EXPECT_GT(share(heard, 440), 0.9);
    EXPECT_LT(share(heard, 1000), 0.01);
    EXPECT_TRUE(collected.allErrors().empty());
}

TEST_F(PulseCapture, TheSystemCaptureHearsEveryApplication) {
    Player a("murmelo.test.a", 440);
    Player b("murmelo.test.b", 1000);
    playing("murmelo.test.a");
    playing("murmelo.test.b");

    livetest::Collector collected;
    ProcessTap tap;
    tap.onSamples = collected.samples();
    tap.start(ProcessTap::Target::system());
    ASSERT_TRUE(collected.waitForSamples(2 * 16000));
    tap.stop();

    const auto heard = settled(collected.allSamples(), 2);
    // Two equally loud tones have a share of about 0.5 each; 0.3 leaves room for differences in
    // level but fails if either one is missing.
    EXPECT_GT(share(heard, 440), 0.3);
    EXPECT_GT(share(heard, 1000), 0.3);
    // The logged rate is that of the daemon's output, which may be either one. The samples handed
    // on are at 16 kHz in both cases.
    EXPECT_TRUE(log.contains("tap: format 44100.0 Hz, 2 ch, interleaved=true") ||
                log.contains("tap: format 48000.0 Hz, 2 ch, interleaved=true"));
}

TEST_F(PulseCapture, AVirtualSourceFeedsTheMicrophone) {
    // With only an output, the default source is its monitor: no microphone.
    {
        // Has to come before the virtual source below is made the default, while the only source
        // is the output's monitor.
        Microphone none;
        try {
            none.start();
            ADD_FAILURE() << "a monitor was taken for a microphone";
        } catch (const CoreAudioError& e) {
            EXPECT_STREQ(e.what(), "No microphone failed (-1)");
        }
    }
    // Remembered because the default source belongs to the shared daemon and later tests expect to
    // find it as it was.
    const std::string previous = output("pactl get-default-source");
    Module feed("module-null-sink sink_name=murmelo_micfeed rate=48000 channels=1");
    // The remapped source is a source in its own right and no longer a monitor, so the microphone
    // accepts it. It is declared after the sink it reads from and is therefore unloaded before it.
    Module mic("module-remap-source master=murmelo_micfeed.monitor source_name=murmelo_virtmic");
    ASSERT_FALSE(feed.index.empty());
    ASSERT_FALSE(mic.index.empty());
    ASSERT_EQ(std::system("pactl set-default-source murmelo_virtmic"), 0);
    // Plays into the feed sink, whose monitor the virtual source passes on as the microphone's
    // sound.
    Player voice("murmelo.test.voice", 700, "murmelo_micfeed");
    Player other("murmelo.test.a", 440); // on the output: not the microphone's sound
    playing("murmelo.test.voice");

    EXPECT_TRUE(Microphone::requestAccess());
    livetest::Collector collected;
    {
        // The inner scope ends the capture before the default source is switched back, so the
        // running microphone does not see the change.
        Microphone microphone;
        microphone.onSamples = collected.samples();
        microphone.onError = collected.errors<CoreAudioError>();
        microphone.start();
        // The rate and the single channel come from the feed sink loaded above.
        EXPECT_TRUE(log.contains("mic: format 48000.0 Hz, 1 ch"));
        ASSERT_TRUE(collected.waitForSamples(2 * 16000));
    }
    std::system(("pactl set-default-source " + previous).c_str());

    const auto heard = settled(collected.allSamples(), 2);
    EXPECT_GT(share(heard, 700), 0.9);
    EXPECT_LT(share(heard, 440), 0.01);
    EXPECT_TRUE(collected.allErrors().empty());
}

TEST_F(PulseCapture, ACaptureFollowsItsApplicationToAnotherOutput) {
    Module other("module-null-sink sink_name=murmelo_other rate=44100 channels=2");
    ASSERT_FALSE(other.index.empty());
    Player a("murmelo.test.a", 440);
    const auto group = playing("murmelo.test.a");
    // Fatal because the first object is used below as the stream to move.
    ASSERT_EQ(group.processObjects.size(), 1u);

    livetest::Collector collected;
    ProcessTap tap;
    tap.onSamples = collected.samples();
    tap.onError = collected.errors<CoreAudioError>();
    tap.start(ProcessTap::Target::processes(group.processObjects));
    ASSERT_TRUE(collected.waitForSamples(16000));

    // The object's number is PulseAudio's sink input index, so pactl can address the stream
    // directly.
    ASSERT_EQ(std::system(("pactl move-sink-input " + std::to_string(group.processObjects[0]) + " murmelo_other").c_str()), 0);
    // Counted after the move, so the next wait can be met only by samples that arrived later.
    const size_t before = collected.allSamples().size();
    ASSERT_TRUE(collected.waitForSamples(before + 2 * 16000)) << "the capture stopped at the move";
    const auto all = collected.allSamples();
    // Skips another 8000 samples for the gap while the stream is attached again. Of the 32,000
    // waited for, at least 24,000 remain for the measurement.
    const std::vector<float> after(all.begin() + static_cast<long>(before) + 8000, all.end());
    EXPECT_GT(share(after, 440), 0.9);
    EXPECT_TRUE(collected.allErrors().empty());
    // PulseAudio ends a tap at a move and it is attached again; PipeWire keeps it.
    EXPECT_TRUE(log.contains("tap: stream " + std::to_string(group.processObjects[0]) + " moved, tapped again"));
}

TEST_F(PulseCapture, KillingTheServerEndsEveryCaptureWithAnError) {
    // A daemon of this test's own, so the shared one lives on.
    const fs::path dir = testsupport::audio::scratchFolder("killed-daemon");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(dir / "server.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir / "native").string()
                                     << "\nload-module module-null-sink sink_name=k_out rate=48000 channels=2"
                                     << "\nload-module module-null-sink sink_name=k_feed rate=48000 channels=1"
                                     << "\nload-module module-remap-source master=k_feed.monitor source_name=k_mic"
                                     << "\nset-default-sink k_out\nset-default-source k_mic\n";
    // Kept in the foreground so that this child is the daemon itself and a signal reaches it. Its
    // own runtime and state paths keep it apart from the shared daemon.
    testsupport::audio::ChildProcess daemon({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n", "-F",
                  (dir / "server.pa").string(), "--log-target=file:" + (dir / "pulse.log").string()},
                 {"PULSE_RUNTIME_PATH=" + (dir / "runtime").string(), "PULSE_STATE_PATH=" + (dir / "state").string()});
    ASSERT_TRUE(daemon.running());
    // A running process does not mean a ready server: clients can connect only once the socket is
    // there.
    ASSERT_TRUE(livetest::eventually([&] { return fs::exists(dir / "native"); }));
    const std::string server = "unix:" + (dir / "native").string();
    // Declared before the taps and the microphone, which use it by reference, and owned by the
    // test; the environment below gets only a pointer.
    auto backend = platform::audio::makePulseAudioBackend(server);
    Player a("murmelo.test.k", 440, "", {"PULSE_SERVER=" + server});

    AudioApps::Environment env = AudioApps::Environment::system();
    env.backend = backend.get();
    ASSERT_TRUE(livetest::eventually([&] {
        auto list = AudioApps::list(env);
        return !list.empty() && list[0].id == "murmelo.test.k" && list[0].playing;
    }));
    const auto group = AudioApps::list(env)[0];

    livetest::Collector tapped, recorded, system;
    ProcessTap tap(*backend), whole(*backend);
    Microphone mic(*backend);
    tap.onSamples = tapped.samples();
    tap.onError = tapped.errors<CoreAudioError>();
    // This capture and the microphone collect only errors; the samples of the first tap are enough
    // to show that sound is flowing.
    whole.onError = system.errors<CoreAudioError>();
    mic.onError = recorded.errors<CoreAudioError>();
    tap.start(ProcessTap::Target::processes(group.processObjects));
    whole.start(ProcessTap::Target::system());
    mic.start();
    // Makes sure that the kill hits a capture that is delivering, not one that is still starting.
    ASSERT_TRUE(tapped.waitForSamples(8000));

    // SIGKILL cannot be handled, so the daemon gets no chance to close its connections in order.
    daemon.stop(SIGKILL);
    for (auto* c : {&tapped, &recorded, &system}) {
        ASSERT_TRUE(c->waitFor([](const auto& x) { return !x.errorsSoFar().empty(); }));
        // One lost connection must be reported once per capture, though three captures share the
        // backend. Only the start of the text is compared below, since the reason in brackets can
        // vary.
        EXPECT_EQ(c->allErrors().size(), 1u);
        EXPECT_TRUE(c->allErrors()[0].starts_with("sound server connection failed (")) << c->allErrors()[0];
    }
    // Stopping after the failure must return normally, and so must stopping a second time.
    tap.stop();
    tap.stop();
    whole.stop();
    mic.restart(); // fails and says so, without hanging
    // The first error is from the kill, the second from the failed restart.
    EXPECT_TRUE(recorded.waitFor([](const auto& x) { return x.errorsSoFar().size() == 2; }));
    mic.stop();
    mic.stop();

    // With the server gone, the list is empty and no exception is thrown.
    EXPECT_TRUE(AudioApps::list(env).empty());
    ProcessTap late(*backend);
    // A failure to start reaches the caller as an exception, unlike the loss of a running capture,
    // which goes to onError.
    EXPECT_THROW(late.start(ProcessTap::Target::system()), CoreAudioError);
}
