/*
 * Reports the end of watched processes through a callback, using one pidfd per process and a
 * single thread that polls them all. watch() and forget() change the map under the lock and then
 * write to an eventfd, which makes the poll return and the thread rebuild its descriptor list. A
 * process is dropped from the map before its end is reported, so one watch gives at most one call.
 */
#include "Platform/Foundation/ProcessExits.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::foundation {

namespace {

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // Looks like a kernel without the call, so watch() returns false in both cases.
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

struct ProcessExits::State {
    std::function<void(int)> ended;
    int wake = -1; // eventfd: the set changed or the watch stops
    std::mutex lock;
    std::map<int, int> pidfds; // pid -> pidfd
    bool stopping = false;
    std::thread thread;

    // An eventfd adds up its writes, so several pokes before the thread wakes are cleared by one
    // read.
    void poke() const {
        uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<int> pids;
        for (;;) {
            fds.assign(1, pollfd{wake, POLLIN, 0});
            // The 0 is a filler for the wake descriptor, so that pids[i] belongs to fds[i] from
            // index 1 on.
            pids.assign(1, 0);
            {
                std::lock_guard guard(lock);
                if (stopping) return;
                for (auto [pid, fd] : pidfds) {
                    fds.push_back({fd, POLLIN, 0});
                    pids.push_back(pid);
                }
            }
            // Waits without the lock and without a timeout, so a change to the map takes effect
            // here only after poke().
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) {
                uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
            }
            std::vector<int> gone;
            {
                std::lock_guard guard(lock);
                if (stopping) return;
                for (size_t i = 1; i < fds.size(); ++i) {
                    if (!fds[i].revents) continue;
                    // Forgotten (and perhaps watched again) while polling: not this descriptor's end.
                    auto it = pidfds.find(pids[i]);
                    if (it == pidfds.end() || it->second != fds[i].fd) continue;
                    ::close(it->second);
                    pidfds.erase(it);
                    gone.push_back(pids[i]);
                }
            }
            // Called after the lock is released, so that ended may itself call watch() or forget()
            // without deadlocking.
            for (int pid : gone) ended(pid);
        }
    }
};

ProcessExits::ProcessExits(std::function<void(int)> ended) : state_(std::make_shared<State>()) {
    state_->ended = std::move(ended);
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without an eventfd no thread starts, and watch() then refuses every pid.
    if (state_->wake >= 0) state_->thread = std::thread([state = state_] { state->run(); });
}

ProcessExits::~ProcessExits() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    // The thread is joined before the descriptors are closed, so it never polls one that this
    // destructor has closed.
    if (state_->thread.joinable()) {
        state_->poke();
        state_->thread.join();
    }
    for (auto [pid, fd] : state_->pidfds) ::close(fd);
    if (state_->wake >= 0) ::close(state_->wake);
}

bool ProcessExits::watch(int pid) {
    if (pid <= 0 || !state_->thread.joinable()) return false;
    {
        std::lock_guard guard(state_->lock);
        if (state_->pidfds.count(pid)) return true;
    }
    int fd = openPidfd(pid);
    if (fd < 0) return false;
    {
        std::lock_guard guard(state_->lock);
        // Another thread may have added the same pid since the first check. Its entry stays and
        // the spare descriptor is closed.
        if (!state_->pidfds.emplace(pid, fd).second) {
            ::close(fd);
            return true;
        }
    }
    state_->poke();
    return true;
}

void ProcessExits::forget(int pid) {
    std::lock_guard guard(state_->lock);
    auto it = state_->pidfds.find(pid);
    if (it == state_->pidfds.end()) return;
    // The poll may still hold the descriptor; closing it is safe (poll then reports POLLNVAL or
    // nothing), and the check against the map above keeps a reused number from being reported.
    ::close(it->second);
    state_->pidfds.erase(it);
    state_->poke();
}

} // namespace platform::foundation
