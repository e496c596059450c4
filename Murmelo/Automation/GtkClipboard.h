#pragma once
// The clipboard through GTK; the text is handed to the clipboard manager so that it outlives us.
#include "Murmelo/Automation/Clipboard.h"

namespace murmelo {

class GtkClipboardPort final : public ClipboardPort {
public:
    void setText(const std::string& text) override;
};

} // namespace murmelo
