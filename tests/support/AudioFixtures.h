#pragma once
// Audio fixtures made by the tests: a WAV writer, signal generators, and the Debian command-line
// tools (ffmpeg, espeak-ng) run into a scratch folder.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::audio {

// Interleaved samples in [-1, 1]; 16-bit PCM unless asFloat.
void writeWav(const std::string& path, const std::vector<float>& interleaved, int sampleRate, int channels,
              bool asFloat = false);

// A sine of the given amplitude.
std::vector<float> sine(double frequency, double seconds, int sampleRate, float amplitude = 0.5f, double phase = 0);
// Channels interleaved frame by frame; all the same length.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

double rms(const float* x, size_t n);
inline double rms(const std::vector<float>& x) { return rms(x.data(), x.size()); }
// Frequency of the strongest sinusoid in x (a scan of the spectrum between lo and hi Hz).
double dominantFrequency(const std::vector<float>& x, int sampleRate, double lo = 50, double hi = 4000);

// A fresh folder under the test scratch folder.
std::string scratchFolder(const std::string& name);
// Runs a shell command with HOME and TMPDIR in the scratch folder (espeak-ng and ffmpeg leave
// files there); returns its exit status and fails the test when it is not 0.
int run(const std::string& command);
// Quotes a path for the shell.
std::string quoted(const std::string& path);

// A child process (paplay, parecord, a sound server) started with extra environment entries, which
// win over the inherited ones, and stopped by its id at the end.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnvironment = {});
    ~ChildProcess() { stop(15); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void stop(int signal);
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; } // -1 once stopped

private:
    int pid_ = -1;
};

// paplay of a file as an application with this id (named "Speaker").
inline std::vector<std::string> playAs(const std::string& id, const std::string& file) {
    return {"paplay", "--property=application.id=" + id, "--property=application.name=Speaker", file};
}

} // namespace testsupport::audio
