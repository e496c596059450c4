#pragma once
// One language pair's translation session as the translator sees it. The one implementation is
// TranslationHost (a pair's model served on a worker thread); tests give their own.
#include "MurmeloCore/Translation/TranslationTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace murmelo {

struct TranslationAnswer {
    std::optional<std::string> id; // the row id echoed back; absent when the engine gave none
    std::string text;
    bool operator==(const TranslationAnswer&) const = default;
};

// Why a batch got no answers. The translator sorts these into skip reasons.
struct TranslationError {
    enum class Kind {
        timeout,               // the job got no answer in time
        stopped,               // the session was stopped, or its job queue had ended
        unableToIdentify,      // the source language cannot be told
        nothingToTranslate,
        unsupportedSource,
        unsupportedTarget,
        unsupportedPairing,
        other,
    };
    Kind kind = Kind::other;
    std::string message;
    bool operator==(const TranslationError& other) const { return kind == other.kind; }
};

using TranslationOutcome = std::variant<std::vector<TranslationAnswer>, TranslationError>;

class PairSession {
public:
    using Done = std::function<void(TranslationOutcome)>;
    virtual ~PairSession() = default;
    // False once stopped; the translator then makes a new session for the pair.
    virtual bool alive() const = 0;
    // Main thread: translates one batch; `done` runs once, on the main thread.
    virtual void run(std::vector<TranslationRow> rows, Done done) = 0;
    // Ends the session; waiting and running batches end with `stopped`. Again: nothing.
    virtual void stop() = 0;
};

} // namespace murmelo
