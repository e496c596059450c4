#pragma once
// The application log. mrmLog sends each message at once to the system log (standard error) and,
// on the serial queue "mrm.log", as "HH:mm:ss.SSS <message>\n" to a file that holds the current
// launch only; the first line of a launch moves the file before it to "Murmelo.previous.log".
// Thread contract: any thread may log, also before anything else has started; the caller never
// waits for the disk; lines from one thread reach the file in call order.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::dispatch {
class SerialQueue;
}

namespace murmelo {

void mrmLog(std::string_view message);
// $XDG_STATE_HOME/Murmelo/Murmelo.log
std::filesystem::path mrmLogURL();

// One log file with its queue; the process-wide one serves mrmLog, tests make their own.
class AppLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit AppLog(std::filesystem::path file, Clock clock = {});
    // Writes what is queued, then closes the file.
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    static AppLog& shared();

    void log(std::string_view message);
    // Returns once every line logged before has been written (or dropped).
    void waitUntilWritten();

    const std::filesystem::path& file() const { return file_; }
    std::filesystem::path previousFile() const;

    // "HH:mm:ss.SSS" in the local time zone.
    static std::string stamp(std::chrono::system_clock::time_point time);

private:
    void write(const std::string& line); // on the queue
    void prepare();                      // on the queue, at the first line

    const std::filesystem::path file_;
    const Clock clock_;
    bool prepared_ = false; // queue only
    int fd_ = -1;           // queue only
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};

} // namespace murmelo
