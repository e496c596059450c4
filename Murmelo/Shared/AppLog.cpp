/*
 * Writes each message to the system log on the caller's thread and appends a stamped copy to a
 * file from a serial queue. log() builds the line and queues it; the first write() runs prepare(),
 * which moves the last launch's file aside and opens a new one. prepared_ and fd_ need no lock,
 * since only queued work uses them until the destructor has ended the queue.
 */
#include "Murmelo/Shared/AppLog.h"

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Foundation/BaseDirectories.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace murmelo {

namespace fs = std::filesystem;

void mrmLog(std::string_view message) { AppLog::shared().log(message); }

fs::path mrmLogURL() { return platform::foundation::stateHome() / "Murmelo" / "Murmelo.log"; }

AppLog::AppLog(fs::path file, Clock clock)
    : file_(std::move(file)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      queue_(std::make_unique<platform::dispatch::SerialQueue>("mrm.log")) {}

AppLog::~AppLog() {
    // The queue must end before the close, because its pending lines still write to fd_.
    queue_.reset(); // runs the lines already queued and joins
    if (fd_ >= 0) ::close(fd_);
}

AppLog& AppLog::shared() {
    // Never released: logging stays possible while other static objects are torn down.
    static AppLog* log = new AppLog(mrmLogURL());
    return *log;
}

fs::path AppLog::previousFile() const { return file_.parent_path() / "Murmelo.previous.log"; }

std::string AppLog::stamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds down even before 1970, so the rest stays within 0 to 999 ms; -0.25 s gives -1 s
    // and 750 ms.
    auto seconds = floor<std::chrono::seconds>(time);
    auto millis = duration_cast<milliseconds>(time - seconds).count();
    std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

void AppLog::log(std::string_view message) {
    platform::log::write(platform::log::Level::info, "app.murmelo.mac", "app", message);
    // Stamped here, so the line shows when it was logged, not when the queue reached it.
    std::string line = stamp(clock_());
    line.append(" ").append(message).append("\n");
    queue_->async([this, line = std::move(line)] { write(line); });
}

void AppLog::waitUntilWritten() {
    queue_->sync([] {});
}

void AppLog::prepare() {
    // Set before the open, so a failed open is not tried again and later lines skip the file.
    prepared_ = true;
    std::error_code ignored;
    fs::remove(previousFile(), ignored);
    fs::rename(file_, previousFile(), ignored);
    // Unlike a Logs folder, the state folder for this program is often not there yet.
    fs::create_directories(file_.parent_path(), ignored);
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        int error = errno;
        platform::log::write(platform::log::Level::error, "app.murmelo.mac", "app",
                             "log: open failed (" + std::to_string(error) + "); the log file is off");
    }
}

void AppLog::write(const std::string& line) {
    if (!prepared_) prepare();
    if (fd_ < 0) return;
    size_t done = 0;
    // write may take only part of a line: after 60 of 100 bytes, the next turn sends the other 40.
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // a failing write is dropped
        done += static_cast<size_t>(n);
    }
}

} // namespace murmelo
