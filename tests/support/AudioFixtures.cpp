/*
 * Makes and measures test signals, writes them as WAV files, and runs outside tools on them.
 * Samples go from sine through interleave to writeWav; rms and dominantFrequency judge what comes
 * back. Everything on disk made by scratchFolder and run lies below one folder per process, which
 * is deleted at normal program exit. ChildProcess is separate and owns one spawned program until
 * it is stopped.
 */
#include "AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport::audio {
namespace {

// Writes the low byte first whatever the host's byte order, as WAV requires: 16 becomes 10 00 00
// 00 in hex.
void put32(std::ofstream& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::ofstream& out, uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
}

} // namespace

void writeWav(const std::string& path, const std::vector<float>& interleaved, int sampleRate, int channels, bool asFloat) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    const uint32_t bytesPerSample = asFloat ? 4 : 2;
    const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size()) * bytesPerSample;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes, so 36 plus the data.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    // Format tag 3 means IEEE float and 1 means integer PCM.
    put16(out, asFloat ? 3 : 1);
    put16(out, static_cast<uint16_t>(channels));
    put32(out, static_cast<uint32_t>(sampleRate));
    // Bytes per second: 16000 Hz, 2 channels and 2 bytes give 64000.
    put32(out, static_cast<uint32_t>(sampleRate) * channels * bytesPerSample);
    put16(out, static_cast<uint16_t>(channels * bytesPerSample));
    put16(out, static_cast<uint16_t>(bytesPerSample * 8));
    out.write("data", 4);
    put32(out, dataBytes);
    for (float s : interleaved) {
        if (asFloat) {
            uint32_t bits;
            std::memcpy(&bits, &s, 4);
            put32(out, bits);
        } else {
            // Without the clamp, 1.5 would scale to 49151, which does not fit 16 bits and would
            // turn negative.
            const float c = std::clamp(s, -1.0f, 1.0f);
            put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0f))));
        }
    }
}

std::vector<float> sine(double frequency, double seconds, int sampleRate, float amplitude, double phase) {
    // Rounds rather than truncates: 0.29 s at 100 Hz multiplies to just under 29 and must still
    // give 29 samples.
    const size_t n = static_cast<size_t>(std::llround(seconds * sampleRate));
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / sampleRate + phase));
    return x;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    std::vector<float> out;
    // The first channel sets the length, so there must be at least one, and none may be shorter.
    // {1,2} and {3,4} become 1,3,2,4.
    const size_t n = channels.front().size();
    out.reserve(n * channels.size());
    for (size_t i = 0; i < n; ++i)
        for (const auto& c : channels) out.push_back(c[i]);
    return out;
}

double rms(const float* x, size_t n) {
    if (n == 0) return 0;
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(n));
}

double dominantFrequency(const std::vector<float>& x, int sampleRate, double lo, double hi) {
    // Goertzel power on a 1 Hz grid, refined to 0.1 Hz around the best bin.
    auto power = [&](double f) {
        // The recurrence keeps only the last two states, so a frequency costs one pass over x and
        // no table.
        const double w = 2 * M_PI * f / sampleRate, c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (float v : x) {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    // Starts below any real power so that the first bin is taken; silence therefore answers lo.
    // Ties keep the lower frequency.
    double best = lo, bestPower = -1;
    for (double f = lo; f <= hi; f += 1.0)
        if (double p = power(f); p > bestPower) bestPower = p, best = f;
    double refined = best;
    for (double f = best - 1; f <= best + 1; f += 0.1)
        if (double p = power(f); p > bestPower) bestPower = p, refined = f;
    return refined;
}

// This process's scratch root, removed when the test program ends.
std::filesystem::path processFolder() {
    struct Root {
        std::filesystem::path path =
            std::filesystem::path(::testing::TempDir()) / ("murmelo-audio-" + std::to_string(getpid()));
        ~Root() {
            // The error code keeps a failed removal from throwing out of a destructor at exit.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Root root;
    return root.path;
}

std::string scratchFolder(const std::string& name) {
    // Null when no test is running; the folder then carries the bare name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = name;
    if (info) leaf += std::string("-") + info->test_suite_name() + "-" + info->name();
    for (char& c : leaf)
        if (c == '/') c = '_';
    // The process id keeps runs of the same tests from other checkouts on this machine apart.
    auto dir = processFolder() / leaf;
    // Asking again for the same name within a test empties the folder handed out before.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "tmp");
    return dir.string();
}

std::string quoted(const std::string& path) {
    std::string q = "'";
    // Closes the quote, adds an escaped one and opens again: it's becomes 'it'\''s'.
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int run(const std::string& command) {
    auto base = processFolder() / "tools";
    std::filesystem::create_directories(base / "home");
    std::filesystem::create_directories(base / "tmp");
    const std::string name = (base / "output.txt").string();
    // The command goes in as it stands, so callers quote its paths themselves. The output file has
    // a fixed name, so calls in one process must not overlap.
    const std::string full = "HOME=" + quoted((base / "home").string()) + " TMPDIR=" + quoted((base / "tmp").string()) +
                             " " + command + " >" + quoted(name) + " 2>&1 </dev/null";
    // This is a wait status on Linux: exit code 1 shows as 256.
    const int status = std::system(full.c_str());
    std::ifstream in(name);
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(name);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return status;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnvironment) {
    std::vector<std::string> env = std::move(extraEnvironment);
    for (char** e = environ; *e; ++e) env.emplace_back(*e); // the first entry of a name wins
    std::vector<char*> args, envp;
    // The pointers lead into the strings of argv and env, which must stay unchanged until the
    // spawn.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // A failed spawn leaves -1, so running() is false and stop does nothing.
    pid_ = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) == 0 ? pid : -1;
}

void ChildProcess::stop(int signal) {
    // Also lets the destructor follow an explicit stop; kill with -1 would signal every process it
    // may reach.
    if (pid_ <= 0) return;
    kill(pid_, signal);
    // Blocks until the child has ended and reaps it, so a signal the child ignores would hang
    // here.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace testsupport::audio
