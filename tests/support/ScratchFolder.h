/*
 * Builds a path from the running test's name, the process id and a counter, and ties the directory
 * there to the object's lifetime; two static helpers read and write whole files as raw bytes.
 */
#pragma once
// A fresh, empty folder under the test scratch folder, removed with everything in it at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace testsupport {

class ScratchFolder {
public:
    ScratchFolder() {
        // Keeps folders of one process apart: two made in test Loads by process 41 end in
        // Loads-41-0 and Loads-41-1.
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info ? info->name() : "scratch") + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++);
        path_ = std::filesystem::path(::testing::TempDir()) / name;
        // Clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        // With an error_code a failed removal cannot throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
