// The files installer: the one file queue and every way files reach it on this desktop: files given
// to the program (a second start, the desktop's Open With), drops on the page, the open panel from
// the page and from the status menu, and the page's transcribe-again. The tray item takes no drops
// (a StatusNotifierItem has none) and there is no Services menu.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Bridge/FileCommands.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Shell/StatusHint.h"
#include "MurmeloCore/Files/FileNames.h"
#include "MurmeloCore/Shell/StatusMenu.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <gtk/gtk.h>

namespace murmelo::shell {

namespace {

constexpr const char* transcribeFileAction = "transcribeFile";

bool isFileAddress(const std::string& uri) { return uri.rfind("file:", 0) == 0; }

} // namespace

struct AppDelegate::FilesState {
    std::shared_ptr<FileQueue> queue;
    // Files given before the queue existed; queued once when it does.
    std::vector<std::string> beforeLaunch;
};

void AppDelegate::installFiles() {
    if (!services_.fileRuntime) return;
    if (!files_) files_ = std::make_shared<FilesState>();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Bridge> bridge = bridge_;

    FileQueue::Hooks hooks;
    hooks.send = [bridge](const nlohmann::json& event) {
        if (auto b = bridge.lock()) b->send(event);
    };
    hooks.sendRow = [bridge](const nlohmann::json& event) {
        if (auto b = bridge.lock()) b->send(event, Bridge::ViewRole::main);
    };
    hooks.languages = [bridge] {
        auto b = bridge.lock();
        return b ? b->settings().languages : std::vector<std::string>{};
    };
    hooks.runningChanged = [this, alive] {
        if (!alive.expired()) updateIcon();
    };
    hooks.show = [this, alive] {
        if (!alive.expired()) bringPageForward();
    };
    hooks.reveal = [this, alive](const FileQueue::Reveal& target, bool liveBusy) {
        if (!alive.expired()) revealFile(target, liveBusy);
    };
    hooks.visible = [this, alive] { return !alive.expired() && (panelShown() || pinned()); };
    hooks.hint = [](const std::string& text, double seconds, std::function<void()> action) {
        StatusHint::show(text, seconds, std::move(action));
    };
    auto queue = FileQueue::make(std::move(hooks), *services_.fileRuntime);
    files_->queue = queue;

    FileCommands::Services commands;
    commands.queue = std::make_shared<QueuePort>(queue);
    commands.openPanel = [this, alive](std::function<void(int64_t)> done) {
        if (alive.expired()) {
            if (done) done(0);
            return;
        }
        chooseFiles(true, std::move(done));
    };
    FileCommands::install(*bridge_, std::move(commands));

    // A file waits while a live session runs or its engine still finishes; the session calls these
    // on its queue.
    std::weak_ptr<FileQueue> weakQueue = queue;
    auto main = services_.bridge.main;
    auto setBusy = [main, weakQueue](bool busy) {
        main->post([weakQueue, busy] {
            if (auto q = weakQueue.lock()) q->setLiveBusy(busy);
        });
    };
    if (auto session = services_.session) {
        std::weak_ptr<Session> weakSession = session;
        session->onStateChange = [previous = std::move(session->onStateChange), weakSession, setBusy](Session::State old,
                                                                                                     Session::State now) {
            if (previous) previous(old, now);
            auto s = weakSession.lock();
            const bool finishing = s && s->status().value("finishing", false);
            setBusy(now != Session::State::idle || finishing);
        };
        session->onEngineFinished = [setBusy](Session::State state, bool stillFinishing) {
            setBusy(state != Session::State::idle || stillFinishing);
        };
    }

    // After the library's step: the running file is paused and every job's progress saved.
    termination_.add("files", [weakQueue] {
        if (auto q = weakQueue.lock()) q->appWillTerminate();
    });

    filesQuitAlert = [this, alive]() -> std::optional<Alert> {
        if (alive.expired() || !files_ || !files_->queue || files_->queue->jobs().empty()) return std::nullopt;
        const std::string name = FileNames::baseName(files_->queue->jobs().front()->info.name);
        if (services_.russian)
            return Alert{"Остановить расшифровку «" + name + "» и выйти?",
                         "Готовая часть сохранена. Чтобы продолжить, позже перетащите файл снова.", {"Выйти", "Отмена"}};
        return Alert{"Stop transcribing “" + name + "” and quit?",
                     "What is done so far is saved. Drop the file again later to continue.", {"Quit", "Cancel"}};
    };

    if (!files_->beforeLaunch.empty()) queue->add(std::exchange(files_->beforeLaunch, {}), FileQueue::Origin::openWith);
    log("file: queue installed");
}

// The pinned panel to the front, else the panel (once: an open panel is not announced again).
void AppDelegate::bringPageForward() {
    // An open panel is left as it is: show() would announce it again.
    if (pinned() || !panelShown()) bringForward();
}

bool AppDelegate::filesRunning() const { return files_ && files_->queue && files_->queue->isRunning(); }

std::vector<std::string> AppDelegate::openFiles(const std::vector<std::string>& uris) {
    if (!services_.fileRuntime) return uris;
    std::vector<std::string> files, rest;
    for (const auto& uri : uris) (isFileAddress(uri) ? files : rest).push_back(uri);
    if (files.empty()) return rest;
    if (!files_) files_ = std::make_shared<FilesState>();
    if (files_->queue) {
        files_->queue->add(files, FileQueue::Origin::openWith);
    } else {
        files_->beforeLaunch.insert(files_->beforeLaunch.end(), files.begin(), files.end());
    }
    return rest;
}

void AppDelegate::pageFilesDropped(const std::vector<std::filesystem::path>& files) {
    if (!files_ || !files_->queue || files.empty()) return;
    std::vector<std::string> uris;
    for (const auto& file : files) uris.push_back(fileAddress(file));
    files_->queue->add(uris, FileQueue::Origin::popoverDrop);
}

void AppDelegate::revealFile(const FileQueue::Reveal& target, bool liveBusy) {
    bringPageForward();
    if (target.record) {
        // The page stays where the live session is.
        if (!liveBusy) bridge_->send({{"type", "navigate"}, {"view", "history"}, {"id", *target.record}});
    } else {
        bridge_->send({{"type", "navigate"}, {"view", "live"}});
    }
}

void AppDelegate::chooseFiles(bool fromPage, std::function<void(int64_t count)> done) {
    if (!files_ || !files_->queue) {
        if (done) done(0);
        return;
    }
    const bool russian = services_.russian;
    if (fromPage && bridge_->onSetPopoverShown) bridge_->onSetPopoverShown(false);

    // The desktop portal's chooser where one runs, else GTK's own dialog.
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(russian ? "Расшифровать файлы" : "Transcribe Files", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                    russian ? "Расшифровать" : "Transcribe", russian ? "Отмена" : "Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    GtkFileFilter* media = gtk_file_filter_new();
    gtk_file_filter_set_name(media, russian ? "Аудио и видео" : "Audio and video");
    gtk_file_filter_add_mime_type(media, "audio/*");
    gtk_file_filter_add_mime_type(media, "video/*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), media);

    std::vector<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(chooser));
        for (GSList* at = uris; at; at = at->next) {
            chosen.emplace_back(static_cast<const char*>(at->data));
            g_free(at->data);
        }
        g_slist_free(uris);
    }
    g_object_unref(chooser);

    if (!chosen.empty()) {
        files_->queue->add(chosen, FileQueue::Origin::openPanel);
    } else if (fromPage && bridge_->onSetPopoverShown) {
        bridge_->onSetPopoverShown(true);
    }
    if (done) done(static_cast<int64_t>(chosen.size()));
}

void AppDelegate::filesMenuRows(StatusMenuState& state) {
    if (!files_ || !files_->queue) return;
    state.files.push_back({services_.russian ? "Расшифровать файл…" : "Transcribe a File…", transcribeFileAction, false, false, ""});
}

bool AppDelegate::filesMenuAction(const std::string& action) {
    if (action != transcribeFileAction) return false;
    chooseFiles(false, {});
    return true;
}

} // namespace murmelo::shell
