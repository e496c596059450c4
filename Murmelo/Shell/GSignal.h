#pragma once
// Connects a captureless lambda (turned into a plain function with unary +) to a GObject signal.
#include <glib-object.h>

namespace murmelo::shell {

template <typename F>
void connect(gpointer instance, const char* signal, F* callback, gpointer data) {
    g_signal_connect(instance, signal, reinterpret_cast<GCallback>(callback), data);
}

} // namespace murmelo::shell
