#pragma once
// The system-log replacement: a process-wide sink (standard error by default) and a signpost
// recorder for named intervals (no-op by default; tests install a recorder).
// Thread contract: every function may be called from any thread; sinks must be thread-safe.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { debug, info, error, fault };

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(Level level, std::string_view subsystem, std::string_view category, std::string_view message) = 0;
};

// Writes "<subsystem>[<category>] <message>" lines to standard error.
std::shared_ptr<Sink> standardErrorSink();
void setSink(std::shared_ptr<Sink> sink); // null restores standard error
void write(Level level, std::string_view subsystem, std::string_view category, std::string_view message);

using SignpostID = uint64_t;

class SignpostRecorder {
public:
    virtual ~SignpostRecorder() = default;
    virtual void beginInterval(std::string_view subsystem, std::string_view category, std::string_view name, SignpostID id) = 0;
    virtual void endInterval(std::string_view subsystem, std::string_view category, std::string_view name, SignpostID id,
                             std::string_view message) = 0;
    virtual void event(std::string_view subsystem, std::string_view category, std::string_view name, SignpostID id) = 0;
};

void setSignpostRecorder(std::shared_ptr<SignpostRecorder> recorder); // null: no-op
bool signpostsEnabled(); // a recorder is installed

// A named signposter (subsystem and category). Intervals are ended on every way out by
// `Interval`'s destructor.
class Signposter {
public:
    Signposter(std::string subsystem, std::string category);
    SignpostID makeID() const;
    void beginInterval(std::string_view name, SignpostID id) const;
    void endInterval(std::string_view name, SignpostID id, std::string_view message = {}) const;
    void emitEvent(std::string_view name, SignpostID id) const;

    class Interval {
    public:
        Interval(const Signposter& owner, std::string name);
        ~Interval();
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;

    private:
        const Signposter& owner_;
        std::string name_;
        SignpostID id_;
    };
    Interval interval(std::string name) const { return Interval(*this, std::move(name)); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace platform::log
