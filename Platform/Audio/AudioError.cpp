/*
 * Builds the message in the base class first, while call still holds its text, then moves it.
 */
#include "Platform/Audio/AudioServer.h"

namespace platform::audio {

AudioError::AudioError(std::string call, int status, bool denied)
    : std::runtime_error(call + " failed (" + std::to_string(status) + ")"),
      call_(std::move(call)),
      status_(status),
      denied_(denied) {}

} // namespace platform::audio
