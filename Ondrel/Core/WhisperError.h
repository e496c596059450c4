/*
 * Represents a failure as a kind for code to branch on and a text for people to read. The static
 * factories pair the two, and because the type derives from std::runtime_error, handlers for
 * standard exceptions catch it as well. The text is stored only in that base class, and message()
 * and the comparison read it back through what().
 */
#pragma once
// The speech engine's error: twelve cases, each carrying its message. what() is the message;
// description() also writes the message to the engine log at error level.
#include <stdexcept>
#include <string>

namespace ondrel {

class WhisperError : public std::runtime_error {
public:
    // Four kinds have a default text in their factory: the tokenizer, models, decoding logits and
    // decoding ones. The others need a message from the caller.
    enum class Kind {
        tokenizerUnavailable,
        modelsUnavailable,
        prefillFailed,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };

    // Left non-explicit on purpose of use: the factories return a braced pair, which would not
    // compile with an explicit constructor.
    WhisperError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}

    static WhisperError tokenizerUnavailable(std::string m = "Tokenizer is unavailable") { return {Kind::tokenizerUnavailable, std::move(m)}; }
    static WhisperError modelsUnavailable(std::string m = "Models are unavailable") { return {Kind::modelsUnavailable, std::move(m)}; }
    static WhisperError prefillFailed(std::string m) { return {Kind::prefillFailed, std::move(m)}; }
    static WhisperError audioProcessingFailed(std::string m) { return {Kind::audioProcessingFailed, std::move(m)}; }
    static WhisperError decodingLogitsFailed(std::string m = "Unable to decode logits") { return {Kind::decodingLogitsFailed, std::move(m)}; }
    static WhisperError segmentingFailed(std::string m) { return {Kind::segmentingFailed, std::move(m)}; }
    static WhisperError loadAudioFailed(std::string m) { return {Kind::loadAudioFailed, std::move(m)}; }
    static WhisperError prepareDecoderInputsFailed(std::string m) { return {Kind::prepareDecoderInputsFailed, std::move(m)}; }
    static WhisperError transcriptionFailed(std::string m) { return {Kind::transcriptionFailed, std::move(m)}; }
    static WhisperError decodingFailed(std::string m = "Decoding failed") { return {Kind::decodingFailed, std::move(m)}; }
    static WhisperError microphoneUnavailable(std::string m) { return {Kind::microphoneUnavailable, std::move(m)}; }
    static WhisperError initializationError(std::string m) { return {Kind::initializationError, std::move(m)}; }

    Kind kind() const { return kind_; }
    // Returns a new string built from a C string, so a text containing a zero character ends
    // there.
    std::string message() const { return what(); }
    // The message, logged at error level first.
    std::string description() const;

    friend bool operator==(const WhisperError& a, const WhisperError& b) {
        // One side is turned into a std::string so that the characters are compared, not the two
        // pointers. Errors with the same text but different kinds are unequal.
        return a.kind_ == b.kind_ && std::string(a.what()) == b.what();
    }

private:
    Kind kind_;
};

} // namespace ondrel
