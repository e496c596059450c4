/*
 * Moves a file or folder to the desktop's trash through GIO and reports whether that worked; a
 * failed move leaves the item in place.
 */
#include "Murmelo/Library/Trash.h"

#include <gio/gio.h>

#include <memory>

namespace murmelo {

namespace {
struct UnrefFile {
    void operator()(GFile* file) const { g_object_unref(file); }
};
} // namespace

bool GioTrash::moveToTrash(const std::filesystem::path& item) {
    std::unique_ptr<GFile, UnrefFile> file(g_file_new_for_path(item.c_str()));
    GError* error = nullptr;
    gboolean ok = g_file_trash(file.get(), nullptr, &error);
    if (error) g_error_free(error);
    return ok;
}

} // namespace murmelo
