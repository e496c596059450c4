/*
 * Sets the clipboard's text through GTK and asks for it to be stored; without a clipboard it does
 * nothing.
 */
#include "Murmelo/Automation/GtkClipboard.h"

#include <gtk/gtk.h>

namespace murmelo {

void GtkClipboardPort::setText(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return;
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
}

} // namespace murmelo
