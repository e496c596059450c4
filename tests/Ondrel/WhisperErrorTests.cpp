#include "Ondrel/Core/WhisperError.h"
#include "QuarnelCore/Logging.h"

#include <gtest/gtest.h>

using ondrel::WhisperError;

TEST(WhisperError, EqualityAndDescription) {
    EXPECT_FALSE(WhisperError::modelsUnavailable("a") == WhisperError::modelsUnavailable("b"));
    EXPECT_FALSE(WhisperError::modelsUnavailable("a") == WhisperError::loadAudioFailed("a"));
    EXPECT_TRUE(WhisperError::tokenizerUnavailable() == WhisperError::tokenizerUnavailable());
    EXPECT_STREQ(WhisperError::tokenizerUnavailable().what(), "Tokenizer is unavailable");

    std::vector<std::string> logged;
    quarnel::Logging::shared().setLoggingCallback([&](const std::string& m) { logged.push_back(m); });
    EXPECT_EQ(WhisperError::decodingFailed().description(), "Decoding failed");
    EXPECT_TRUE(logged.empty()); // level none
    quarnel::Logging::shared().setLogLevel(quarnel::Logging::LogLevel::error);
    WhisperError::decodingFailed().description();
    quarnel::Logging::shared().setLogLevel(quarnel::Logging::LogLevel::none);
    quarnel::Logging::shared().setLoggingCallback(nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"Decoding failed"});
}
