/*
 * Answers the mover's questions about the running program and carries out its steps on Linux. Most
 * answers start from the executable path fixed in the constructor: the bundle, the build tree
 * test, the read-only test, this copy's build and the search for other copies. registerInstalled
 * and copyAt form a pair, as the first writes into the desktop entry the path, identifier and
 * build that the second reads back for a single-file copy. The dialogs share one GTK start and
 * fall back to a neutral result when there is no display. offerIfNeededHere at the end joins such
 * a host to the mover for a single offer.
 */
#include "Murmelo/Shell/LinuxMoverHost.h"

#include "Murmelo/Library/Trash.h"
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/BundleInfo.h"
#include "Murmelo/Shared/Defaults.h"
#include "Murmelo/Shared/FileManager1.h"
#include "Murmelo/Shared/L10n.h"
#include "Murmelo/Shell/DesktopPaths.h"
#include "Murmelo/Shell/Processes.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/BaseDirectories.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace murmelo::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* entryGroup = "Desktop Entry";

// Lets the unique_ptr below release the key file on every return path.
struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// mountinfo escapes blanks, tabs, new lines and backslashes as three octal digits.
std::string unescapeMount(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs three more characters after the backslash; a shorter tail is copied as it stands.
        // For "My\040App" the digits 040 give 32, a blank, and the index skips them, so the result
        // is "My App".
        if (text[i] == '\\' && i + 3 < text.size()) {
            auto digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool initGtk() {
    // Tried once per process, and the first result is kept. Without a display gtk_init_check
    // returns false, where gtk_init would end the program.
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

// Handles the events still queued after a dialog is destroyed, so that its window leaves the
// screen even if the caller does not return to a main loop.
void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
}

struct Dialog {
    int response = GTK_RESPONSE_NONE;
    bool suppress = false;
};

// Shows one modal dialog and blocks in a nested main loop until it is answered. The first button
// is the default one. A null checkbox text leaves the box out, and suppress then stays false.
// Callers must have seen initGtk succeed.
Dialog runDialog(GtkMessageType type, const std::string& title, const std::string& text,
                 const std::vector<std::pair<std::string, int>>& buttons, const char* checkbox) {
    Dialog result;
    // The texts go through "%s" so that a percent sign in a title or path is not taken for a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Murmelo");
    for (const auto& [label, response] : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), response);
    if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.front().second);
    GtkWidget* check = nullptr;
    if (checkbox) {
        check = gtk_check_button_new_with_label(checkbox);
        gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), check, FALSE, FALSE, 0);
        gtk_widget_show(check);
    }
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    result.response = gtk_dialog_run(GTK_DIALOG(dialog));
    // The box belongs to the dialog, so its state has to be read before the dialog is destroyed.
    if (check) result.suppress = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
    gtk_widget_destroy(dialog);
    settle();
    return result;
}

// A copy's identity from its information dictionary.
MoverHost::Copy copyOf(const platform::foundation::Json& dictionary) {
    MoverHost::Copy copy;
    if (auto id = dictionary.find("CFBundleIdentifier"); id != dictionary.end() && id->is_string())
        copy.identifier = id->get<std::string>();
    if (auto build = dictionary.find("CFBundleVersion"); build != dictionary.end() && build->is_string())
        copy.build = build->get<std::string>();
    return copy;
}

const char* dontAsk(bool ru) { return ru ? "Больше не спрашивать" : "Don’t ask again"; }

} // namespace

LinuxMoverHost::LinuxMoverHost(std::vector<std::string> arguments, std::optional<fs::path> executable,
                               std::function<void()> quit)
    : arguments_(std::move(arguments)), quit_(std::move(quit)) {
    if (executable) {
        executable_ = *executable;
    } else {
        // A failed read leaves the path empty rather than throwing.
        std::error_code error;
        executable_ = fs::read_symlink("/proc/self/exe", error);
    }
}

fs::path LinuxMoverHost::desktopEntry() {
    return platform::foundation::dataHome() / "applications" / "app.murmelo.Murmelo.desktop";
}

fs::path LinuxMoverHost::bundle() {
    // An AppImage runs from a mount of its own; the file it came from is what a user moves.
    const char* image = std::getenv("APPIMAGE");
    // Only an absolute path is accepted from the environment.
    if (image && image[0] == '/') return image;
    // For /opt/app/bin/program the bundle is /opt/app; for /opt/app/program, with no bin folder,
    // it is also /opt/app.
    auto folder = executable_.parent_path();
    if (folder.filename() == "bin") return folder.parent_path();
    return folder;
}

bool LinuxMoverHost::translocated() { return !buildTree() && isBelow(bundle(), temporaryFolder()); }

// A developer's build tree is never a copy to move, wherever the checkout lies.
bool LinuxMoverHost::buildTree() {
    std::error_code error;
    return fs::exists(bundle() / "CMakeCache.txt", error);
}

std::optional<bool> LinuxMoverHost::readOnly() {
    // Answered before the file system is asked, so a build tree on a read-only mount still counts
    // as writable.
    if (buildTree()) return false;
    struct statvfs info {};
    // None means that the question could not be answered, which is different from false.
    if (statvfs(executable_.parent_path().c_str(), &info) != 0) return std::nullopt;
    return (info.f_flag & ST_RDONLY) != 0;
}

std::optional<std::string> LinuxMoverHost::testAnswer() {
    const char* value = std::getenv("MRM_TEST_ANSWER");
    if (!value) return std::nullopt;
    return std::string(value);
}

platform::defaults::UserDefaults& LinuxMoverHost::defaults() { return Defaults::standard(); }

fs::path LinuxMoverHost::defaultTarget() { return platform::foundation::homeDirectory() / ".local" / "bin"; }

// Finds the innermost mount that holds the path first and judges only that one, so a path on an
// ordinary disk mounted inside an image does not count. Example: in "36 35 7:0 / /media/u/App ro
// shared:1 - iso9660 /dev/loop0 ro" the mount point is /media/u/App and the source /dev/loop0, so
// /media/u/App/bin/x gives /media/u/App.
std::optional<fs::path> LinuxMoverHost::loopVolume(const std::string& mountinfo, const fs::path& path) {
    std::istringstream lines(mountinfo);
    std::string line;
    fs::path best;
    std::string bestSource;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        std::string field, source;
        // The number of optional fields varies, so everything up to the lone dash is skipped, the
        // mount options included.
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (!(fields >> type >> source)) continue;
        fs::path mount = unescapeMount(point);
        auto text = path.string();
        auto prefix = mount.string();
        // The character after the prefix must be a slash, or /media/App would claim /media/App2/x.
        // The root mount is a case of its own because its prefix already ends in one.
        bool inside = prefix == "/" || text == prefix ||
                      (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/');
        // The longest mount point wins. On equal length the later line replaces the earlier, as a
        // later mount on the same point covers the one before.
        if (inside && prefix.size() >= best.string().size()) {
            best = mount;
            bestSource = unescapeMount(source);
        }
    }
    // Loop devices mounted elsewhere are left out by the folder test below, as system services use
    // them too.
    if (best.empty() || bestSource.rfind("/dev/loop", 0) != 0) return std::nullopt;
    auto text = best.string();
    if (text.rfind("/media/", 0) != 0 && text.rfind("/run/media/", 0) != 0) return std::nullopt;
    return best;
}

std::optional<fs::path> LinuxMoverHost::diskImageVolume(const fs::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    std::error_code error;
    // mountinfo lists resolved mount points, so links in the path are resolved first. The weak
    // form accepts a path whose last parts do not exist yet; on an error the path is used as
    // given.
    auto real = fs::weakly_canonical(path, error);
    return loopVolume(text.str(), error ? path : real);
}

std::optional<MoverHost::Copy> LinuxMoverHost::copyAt(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        auto info = path / "share" / "murmelo" / "Info.json";
        // A folder without the information file is not a copy of this program.
        if (!fs::is_regular_file(info, error)) return std::nullopt;
        return copyOf(BundleInfo::read(info));
    }
    // A single file (an AppImage) cannot be looked into without running it: the desktop entry
    // written when it was installed says what it is.
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), desktopEntry().c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    auto read = [&](const char* key) -> std::optional<std::string> {
        char* value = g_key_file_get_string(file.get(), entryGroup, key, nullptr);
        // A missing key becomes none, which compares unequal to any path below.
        if (!value) return std::nullopt;
        std::string text(value);
        g_free(value);
        return text;
    };
    // The entry describes one installed copy only. If it names another path, nothing is known
    // about this file.
    if (read("X-Murmelo-Path") != path.string()) return std::nullopt;
    Copy copy;
    copy.identifier = read("X-Murmelo-Identifier");
    copy.build = read("X-Murmelo-Build").value_or("0");
    return copy;
}

MoverHost::Copy LinuxMoverHost::thisCopy() {
    // Reads two levels above the executable, so the program has to lie in a subfolder beside
    // share, such as bin.
    return copyOf(BundleInfo::read(executable_.parent_path().parent_path() / "share" / "murmelo" / "Info.json"));
}

std::vector<MoverHost::OtherCopy> LinuxMoverHost::otherCopies() {
    ProcProcesses processes;
    std::vector<OtherCopy> copies;
    for (const auto& program : processes.find(executable_.filename().string())) copies.push_back({program.pid, program.executable});
    return copies;
}

bool LinuxMoverHost::quit(const std::vector<OtherCopy>& copies) {
    ProcProcesses processes;
    std::vector<RunningProgram> programs;
    for (const auto& copy : copies) {
        // All copies are asked first and waited for together, so the 30 seconds are shared and not
        // spent on each.
        processes.terminate(copy.pid);
        programs.push_back({copy.pid, copy.executable});
    }
    // The main loop keeps turning while they quit.
    return waitForExit(processes, programs, std::chrono::seconds(30), [](std::chrono::milliseconds pause) {
        auto until = std::chrono::steady_clock::now() + pause;
        // Handles what is pending without blocking, then sleeps for the rest of the pause. Time
        // spent on events counts towards it, so the polling keeps its pace.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_until(until);
    });
}

// Asks about the nearest existing ancestor, because a target folder may still have to be created.
// If ~/.local exists but ~/.local/bin does not, the answer is that of ~/.local.
bool LinuxMoverHost::writable(const fs::path& folder) {
    std::error_code error;
    fs::path existing = folder;
    while (!existing.empty() && !fs::exists(existing, error)) {
        // The root is its own parent, so the climb has to stop there.
        if (existing == existing.parent_path()) break;
        existing = existing.parent_path();
    }
    return !existing.empty() && fs::is_directory(existing, error) && access(existing.c_str(), W_OK) == 0;
}

bool LinuxMoverHost::moveToTrash(const fs::path& item) { return GioTrash().moveToTrash(item); }

bool LinuxMoverHost::registerInstalled(const fs::path& destination) {
    auto program = AppMover::programIn(destination).string();
    auto exec = execQuoted(program);
    // The moved copy is the same program as this one, so this copy's identifier and build are
    // recorded for it.
    auto self = thisCopy();
    KeyFile file(g_key_file_new());
    // The bundle's entry, so that the moved copy is offered for audio and video files and takes
    // murmelo: links; the keys below when the bundle has none.
    auto bundled = BundleInfo::folder() / "desktop" / "app.murmelo.Murmelo.desktop";
    if (!g_key_file_load_from_file(file.get(), bundled.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
        g_key_file_set_string(file.get(), entryGroup, "Type", "Application");
        g_key_file_set_string(file.get(), entryGroup, "Name", "Murmelo");
        g_key_file_set_string(file.get(), entryGroup, "Comment", "Speech to text while it is spoken");
        g_key_file_set_string(file.get(), entryGroup, "Icon", "app.murmelo.Murmelo");
        g_key_file_set_string(file.get(), entryGroup, "Terminal", "false");
        g_key_file_set_string(file.get(), entryGroup, "Categories", "AudioVideo;Audio;");
        g_key_file_set_string(file.get(), entryGroup, "MimeType", "x-scheme-handler/murmelo;");
    }
    // The keys from here on replace those of the bundled entry. %U stands outside the quoted
    // program, as the desktop puts the opened links or files in its place.
    g_key_file_set_string(file.get(), entryGroup, "Exec", (exec + " %U").c_str());
    // copyAt compares this text exactly, so it has to be the path a later query uses.
    g_key_file_set_string(file.get(), entryGroup, "X-Murmelo-Path", destination.c_str());
    if (self.identifier) g_key_file_set_string(file.get(), entryGroup, "X-Murmelo-Identifier", self.identifier->c_str());
    g_key_file_set_string(file.get(), entryGroup, "X-Murmelo-Build", self.build.c_str());
    std::error_code error;
    // The error is not looked at here; without the folder the save below fails and the method
    // returns false.
    fs::create_directories(desktopEntry().parent_path(), error);
    return g_key_file_save_to_file(file.get(), desktopEntry().c_str(), nullptr);
}

// Returns an error text when the shell could not be started. None says only that it started, not
// that the script succeeded.
std::optional<std::string> LinuxMoverHost::runRelaunch(const std::string& script, const std::vector<std::string>& args) {
    // After "-c" and the script, sh takes the first of args as $0 and the next as $1.
    std::vector<std::string> words{"sh", "-c", script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must therefore be complete before this
    // loop and outlive the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Starting in the root folder keeps the waiting shell from holding the current folder's volume
    // busy.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = 0;
    int status = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) return std::string(std::strerror(status));
    // The shell returns at once: the work waits in a background subshell for this process to end.
    int exit = 0;
    // A signal can interrupt the wait, which is then repeated so that the ended shell is
    // collected.
    while (waitpid(pid, &exit, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

// Synchronous: the program quits right after the move.
void LinuxMoverHost::reveal(const fs::path& item) { showInFileManagerNow(item); }

MoverHost::Answer LinuxMoverHost::ask(const std::string& title, const std::string& text, const std::string& button) {
    if (!initGtk()) {
        log("move offer \"" + title + "\": no display, not asked");
        return {};
    }
    bool ru = russian();
    auto dialog = runDialog(GTK_MESSAGE_QUESTION, title, text,
                            {{button, GTK_RESPONSE_ACCEPT}, {ru ? "Не сейчас" : "Not Now", GTK_RESPONSE_CANCEL}}, dontAsk(ru));
    Answer answer;
    // Closing the window counts as no. The checkbox is reported separately, so "Not Now" can come
    // with suppress set.
    answer.yes = dialog.response == GTK_RESPONSE_ACCEPT;
    answer.suppress = dialog.suppress;
    return answer;
}

bool LinuxMoverHost::notice(const std::string& title, const std::string& text) {
    // A notice that could not be shown is not suppressed for the future.
    if (!initGtk()) return false;
    return runDialog(GTK_MESSAGE_INFO, title, text, {{"OK", GTK_RESPONSE_OK}}, dontAsk(russian())).suppress;
}

void LinuxMoverHost::alert(const std::string& title, const std::string& text) {
    if (!initGtk()) return;
    runDialog(GTK_MESSAGE_WARNING, title, text, {{"OK", GTK_RESPONSE_OK}}, nullptr);
}

void LinuxMoverHost::quitThisCopy() {
    if (quit_) quit_();
}

bool LinuxMoverHost::russian() { return L10n::russian(); }

void LinuxMoverHost::log(const std::string& line) { mrmLog(line); }

bool AppMover::offerIfNeededHere(std::vector<std::string> arguments) {
    // No quit callback is given, so quitThisCopy does nothing here and the caller ends the process
    // when the result is true.
    LinuxMoverHost host(std::move(arguments));
    return AppMover(host).offerIfNeeded();
}

} // namespace murmelo::shell
