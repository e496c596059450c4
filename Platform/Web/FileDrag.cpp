/*
 * Decides event by event whether a drag stays with the view or goes to the page, as a state
 * machine for one drag at a time. A drag that is kept runs through probing, own, ownLeft and
 * dropping, driven by motion, probed, left, drop and dropped in that order. A call with an id
 * other than the stored one changes nothing, except in motion, which adopts the new drag.
 */
#include "Platform/Web/FileDrag.h"

#include <glib.h>

#include <string>

namespace platform::web {

void FileDrag::start(std::uintptr_t drag) {
    drag_ = drag;
    state_ = State::none;
}

FileDrag::Motion FileDrag::motion(std::uintptr_t drag, bool offersUriList, bool haveCallback) {
    // The states page and probing are kept, so further motions neither ask for the data again nor
    // change a refusal.
    if (drag != drag_ || state_ == State::ownLeft || state_ == State::dropping) start(drag);
    switch (state_) {
    case State::own: return Motion::copy;
    case State::probing: return Motion::wait;
    case State::page: return Motion::page;
    default: break;
    }
    if (!haveCallback || !offersUriList) {
        state_ = State::page;
        return Motion::page;
    }
    state_ = State::probing;
    return Motion::probe;
}

FileDrag::Motion FileDrag::probed(std::uintptr_t drag, std::string_view uriList) {
    // Data that arrives after the drag left finds another state and is ignored.
    if (drag != drag_ || state_ != State::probing) return Motion::page;
    state_ = files(uriList).empty() ? State::page : State::own;
    return state_ == State::own ? Motion::copy : Motion::page;
}

void FileDrag::left(std::uintptr_t drag) {
    if (drag != drag_) return;
    // A drag still being probed is forgotten instead, so a drop right after it goes to the page.
    if (state_ == State::own) state_ = State::ownLeft;
    else state_ = State::none;
}

FileDrag::Drop FileDrag::drop(std::uintptr_t drag) {
    if (drag == drag_ && (state_ == State::own || state_ == State::ownLeft)) {
        state_ = State::dropping;
        return Drop::fetch;
    }
    return Drop::page;
}

std::vector<std::filesystem::path> FileDrag::dropped(std::uintptr_t drag, std::string_view uriList) {
    if (drag != drag_ || state_ != State::dropping) return {};
    // Reset first, so a second delivery for the same drop gives no files.
    start(0);
    return files(uriList);
}

bool FileDrag::expectsData(std::uintptr_t drag) const {
    return drag == drag_ && (state_ == State::probing || state_ == State::dropping);
}

std::vector<std::filesystem::path> FileDrag::files(std::string_view uriList) {
    std::vector<std::filesystem::path> out;
    size_t start = 0;
    while (start < uriList.size()) {
        size_t end = uriList.find('\n', start);
        if (end == std::string_view::npos) end = uriList.size();
        std::string line(uriList.substr(start, end - start));
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // A NUL would cut the line short in the C call below.
        if (line.empty() || line.front() == '#' || line.find('\0') != std::string::npos) continue;
        char* host = nullptr;
        char* name = g_filename_from_uri(line.c_str(), &host, nullptr);
        // A file on another machine is no file here.
        if (name && (!host || std::string_view(host) == "localhost")) out.emplace_back(name);
        g_free(name);
        g_free(host);
    }
    return out;
}

} // namespace platform::web
