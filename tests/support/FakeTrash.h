#pragma once
// A Trash that moves items into a folder of the test and remembers what it was given.
#include "Murmelo/Library/Trash.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class FakeTrash : public murmelo::Trash {
public:
    explicit FakeTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::vector<std::filesystem::path> trashed; // in call order, the original paths
    bool fail = false;

    bool moveToTrash(const std::filesystem::path& item) override {
        if (fail) return false;
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        std::filesystem::rename(item, folder_ / (std::to_string(trashed.size()) + "-" + item.filename().string()),
                                error);
        if (error) return false;
        trashed.push_back(item);
        return true;
    }

private:
    std::filesystem::path folder_;
};

} // namespace testsupport
