/*
 * Writes the message to the log on every description() call, so two calls log it twice.
 */
#include "Ondrel/Core/WhisperError.h"

#include "QuarnelCore/Logging.h"

namespace ondrel {

std::string WhisperError::description() const {
    quarnel::Logging::error(message());
    return message();
}

} // namespace ondrel
