// The program as the one instance of "app.murmelo.Murmelo" (GApplication): the first start launches
// the delegate, a later one hands its files and links over and exits.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Shell/GSignal.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace murmelo::shell {

namespace {

struct Running {
    std::function<AppServices()> makeServices;
    std::vector<std::string> args;
    std::unique_ptr<AppDelegate> delegate;
    bool launched = false;
};

void launchOnce(GApplication* app, Running& running) {
    if (running.launched) return;
    running.launched = true;
    g_application_hold(app);
    AppServices services = running.makeServices();
    services.args = running.args;
    services.endRunLoop = [app] {
        g_application_release(app);
        g_application_quit(app);
    };
    running.delegate = std::make_unique<AppDelegate>(std::move(services));
    running.delegate->launch();
}

} // namespace

std::pair<unsigned, unsigned> watchTerminationSignals(std::function<void()>* terminate) {
    auto handler = +[](gpointer data) -> gboolean {
        auto& work = *static_cast<std::function<void()>*>(data);
        if (work) work();
        return G_SOURCE_CONTINUE;
    };
    return {g_unix_signal_add(SIGTERM, handler, terminate), g_unix_signal_add(SIGINT, handler, terminate)};
}

int runApplication(const std::vector<std::string>& args, const std::function<AppServices()>& makeServices) {
    Running running{makeServices, args, nullptr, false};
    GtkApplication* app = gtk_application_new("app.murmelo.Murmelo", G_APPLICATION_HANDLES_OPEN);
    connect(app, "activate", +[](GApplication* app, gpointer data) {
        auto& running = *static_cast<Running*>(data);
        if (running.launched) {
            running.delegate->reopen();
        } else {
            launchOnce(app, running);
        }
    }, &running);
    connect(app, "open", +[](GApplication* app, GFile** files, gint count, gchar*, gpointer data) {
        auto& running = *static_cast<Running*>(data);
        launchOnce(app, running);
        std::vector<std::string> uris;
        for (gint i = 0; i < count; ++i) {
            gchar* uri = g_file_get_uri(files[i]);
            uris.emplace_back(uri);
            g_free(uri);
        }
        running.delegate->open(uris);
    }, &running);
    std::function<void()> terminate = [&running] {
        if (running.delegate) running.delegate->terminate();
    };
    watchTerminationSignals(&terminate);

    // GApplication reads only files and links; the program's own switches stay out of its sight.
    std::vector<std::string> kept{args.empty() ? std::string("murmelo") : args.front()};
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].rfind("--", 0) != 0) kept.push_back(args[i]);
    std::vector<char*> argv;
    for (auto& a : kept) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app), static_cast<int>(kept.size()), argv.data());
    running.delegate.reset();
    g_object_unref(app);
    return status;
}

} // namespace murmelo::shell
