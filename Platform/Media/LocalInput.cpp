/*
 * Opens a local file for FFmpeg through an I/O context of its own. open() takes over the
 * descriptor of a regular file, wraps it with read and seek callbacks and lets libavformat probe
 * the container through them. State owns the three layers on the heap, so the address handed to
 * the callbacks stays the same for as long as the context is in use.
 */
#include "Platform/Media/LocalInput.h"

#include "Platform/Foundation/RegularFile.h"
#include "Platform/Media/MediaFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::media {
namespace {

std::string failed(const char* call, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(call) + " failed (" + std::to_string(code) + "): " + text;
}

// FFmpeg reads the file through this descriptor, never through a protocol of its own.
struct Input {
    int fd = -1;
    ~Input() {
        if (fd >= 0) ::close(fd);
    }

    static int read(void* opaque, uint8_t* buffer, int size) {
        const int fd = static_cast<Input*>(opaque)->fd;
        ssize_t n = 0;
        // A signal can interrupt the call before any data arrives; that is no error of the file,
        // so the read is repeated.
        do {
            n = ::read(fd, buffer, static_cast<size_t>(size));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return AVERROR(errno);
        // FFmpeg expects the end of the data as AVERROR_EOF, not as a count of 0.
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        const int fd = static_cast<Input*>(opaque)->fd;
        // A query for the size, which must leave the read position alone.
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
        const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }
};

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoFreer {
    void operator()(AVIOContext* io) const {
        // avio_context_free() leaves the buffer alone. It is freed through the context because
        // libavformat may have replaced the one first allocated.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

constexpr int inputBufferSize = 64 * 1024;

} // namespace

struct LocalInput::State {
    // Declared before `format`, which reads through them and is closed first.
    Input input;
    std::unique_ptr<AVIOContext, IoFreer> io;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
};

LocalInput::LocalInput() : state_(std::make_unique<State>()) {}
LocalInput::~LocalInput() = default;

AVFormatContext* LocalInput::format() const { return state_->format.get(); }

void LocalInput::open(const std::string& path) {
    State& d = *state_;
    platform::foundation::RegularFile regular(path);
    if (!regular.isOpen()) throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + path + ": " + regular.problem());
    // From here on Input closes the descriptor, also when a later step throws.
    d.input.fd = regular.release();
    auto* buffer = static_cast<unsigned char*>(av_malloc(inputBufferSize));
    if (!buffer) throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + path + ": out of memory");
    d.io.reset(avio_alloc_context(buffer, inputBufferSize, 0, &d.input, &Input::read, nullptr, &Input::seek));
    if (!d.io) {
        // The context takes charge of the buffer once it exists; until then it must be freed by
        // hand.
        av_free(buffer);
        throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + path + ": out of memory");
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + path + ": out of memory");
    // With `pb` set beforehand, libavformat reads through it instead of opening the path itself,
    // and leaves closing it to us.
    raw->pb = d.io.get();
    // A container that refers to other resources (a playlist, a reference movie) reaches local files only.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, &options); // frees raw on failure
    // Freed before the result is checked, so that the throw below does not leak entries the call
    // left over.
    av_dict_free(&options);
    if (rc < 0) throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + path + ": " + failed("avformat_open_input", rc));
    // Handed to its owner only now, as a failed open has already freed it.
    d.format.reset(raw);
}

} // namespace platform::media
