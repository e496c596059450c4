#pragma once
// The system clipboard as automation uses it: plain text that stays after the program quits.
#include <string>

namespace murmelo {

class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    // Replaces the clipboard's content with the text (main thread).
    virtual void setText(const std::string& text) = 0;
};

} // namespace murmelo
