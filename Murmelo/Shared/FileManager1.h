#pragma once
// Showing a file in the desktop's file manager: org.freedesktop.FileManager1.ShowItems on the
// session bus; when no file manager answers (none runs, or it refused), the file's folder opens with
// its default handler (GIO). Never a shell command.
#include <filesystem>

namespace murmelo {

// Without blocking: the answer comes on the main loop of the calling thread's default context.
void showInFileManager(const std::filesystem::path& file);
// Waits for the file manager's answer (at most 3 s): for a process about to end.
void showInFileManagerNow(const std::filesystem::path& file);
// The folder with its default handler.
void openFolder(const std::filesystem::path& folder);

} // namespace murmelo
