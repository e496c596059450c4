/*
 * Holds a record stream with no handlers on the default output's monitor, so what it records
 * reaches no one; on PipeWire the connection is closed again unused.
 */
#include "Murmelo/Live/OutputKeeper.h"

#include <string>

namespace murmelo {

OutputKeeper::OutputKeeper(platform::audio::AudioBackend& backend) : backend_(backend) {}

OutputKeeper::~OutputKeeper() { stop(); }

void OutputKeeper::start() {
    stop();
    server_ = backend_.connect("Murmelo keeper", {});
    try {
        const auto info = server_->serverInfo();
        if (info.name.find("PipeWire") != std::string::npos) {
            server_.reset();
            return;
        }
        const auto sink = server_->sink(info.defaultSink);
        stream_ = server_->record(
            {std::to_string(sink.monitorSource), sink.format, platform::audio::noIndex, "Murmelo keeper"}, {});
    } catch (...) {
        stop();
        throw;
    }
}

void OutputKeeper::stop() {
    // The stream goes before the connection it was opened on.
    stream_.reset();
    server_.reset();
}

} // namespace murmelo
