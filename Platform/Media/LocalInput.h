#pragma once
// A local media file opened for FFmpeg, as every entry point of this layer opens one: regular files
// only, read through our own descriptor so that a path is never taken for a URL, and a container may
// refer to local files only. Internal to the media layer.
#include <memory>
#include <string>

struct AVFormatContext;

namespace platform::media {

class LocalInput {
public:
    LocalInput();
    ~LocalInput();
    LocalInput(const LocalInput&) = delete;
    LocalInput& operator=(const LocalInput&) = delete;

    // Opens the container; throws MediaError (cannotOpen) naming the path.
    void open(const std::string& path);
    // Null until open() succeeds.
    AVFormatContext* format() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::media
