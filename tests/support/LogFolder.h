#pragma once
// The application log of a test program in a scratch folder of its own ($XDG_STATE_HOME), where the
// tests read it back with logText().
#include "Murmelo/Shared/AppLog.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport {

class LogFolder : public ::testing::Environment {
public:
    explicit LogFolder(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) / (name_ + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string name_;
    std::filesystem::path folder_;
};

inline std::string logText() {
    murmelo::AppLog::shared().waitUntilWritten();
    return ScratchFolder::read(murmelo::AppLog::shared().file());
}

} // namespace testsupport
