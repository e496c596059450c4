#pragma once
// Owners of GLib objects and strings, for this folder's GIO and GTK .cpp files only (it includes
// GLib; no other header of the program does).
#include <glib-object.h>

#include <memory>

namespace murmelo::library {

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
// A GObject reference, released with g_object_unref.
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeText {
    void operator()(char* text) const { g_free(text); }
};
// A string GLib allocated, released with g_free.
using GText = std::unique_ptr<char, GFreeText>;

} // namespace murmelo::library
