// The program as the one instance of "app.murmelo.Murmelo" (GApplication): the first start launches
// the delegate, a later one hands its files, links or request over and exits (after the request's
// answer). Its D-Bus object also carries the desktop search's view of the library.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Library/Spotlight.h"
#include "Murmelo/Shell/GSignal.h"
#include "Platform/Search/SearchProvider.h"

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
    std::unique_ptr<platform::search::SearchProvider> search;
    std::shared_ptr<platform::search::SearchIndex> index;
};

// The library's index for this process's mode; opened at the first search, again while it fails.
std::shared_ptr<platform::search::SearchIndex> libraryIndex(Running& running) {
    using library::Spotlight;
    if (running.index && running.index->available()) return running.index;
    const auto mode = Spotlight::mode();
    if (mode == SpotlightMode::notes) return nullptr;
    running.index = Spotlight::standardIndexes()(mode == SpotlightMode::named ? Spotlight::namedIndex : Spotlight::defaultIndex);
    return running.index;
}

void exportSearch(Running& running, GDBusConnection* connection, const char* objectPath) {
    platform::search::SearchProvider::Handlers handlers;
    handlers.index = [&running] { return libraryIndex(running); };
    handlers.activate = [&running](const std::string& id) {
        if (running.launched) running.delegate->openFromSearch(id);
    };
    handlers.launchSearch = [&running](const std::vector<std::string>&) {
        if (running.launched) running.delegate->reopen();
    };
    std::string error;
    running.search = platform::search::SearchProvider::exportOn(connection, std::string(objectPath) + "/SearchProvider",
                                                                std::move(handlers), &error);
    if (!running.search) g_warning("desktop search provider not exported: %s", error.c_str());
}

// GtkApplication with the search provider exported before the program's name is taken, so that the
// desktop never finds the name without the object.
struct MurmeloApplication {
    GtkApplication parent;
};
struct MurmeloApplicationClass {
    GtkApplicationClass parent;
};
G_DEFINE_TYPE(MurmeloApplication, murmelo_application, GTK_TYPE_APPLICATION)

Running* runningOf(GApplication* app) {
    return static_cast<Running*>(g_object_get_data(G_OBJECT(app), "murmelo-running"));
}

gboolean registerOnBus(GApplication* app, GDBusConnection* connection, const gchar* objectPath, GError** error) {
    if (!G_APPLICATION_CLASS(murmelo_application_parent_class)->dbus_register(app, connection, objectPath, error))
        return FALSE;
    if (Running* running = runningOf(app)) exportSearch(*running, connection, objectPath);
    return TRUE;
}

void unregisterFromBus(GApplication* app, GDBusConnection* connection, const gchar* objectPath) {
    if (Running* running = runningOf(app)) running->search.reset();
    G_APPLICATION_CLASS(murmelo_application_parent_class)->dbus_unregister(app, connection, objectPath);
}

void murmelo_application_class_init(MurmeloApplicationClass* type) {
    G_APPLICATION_CLASS(type)->dbus_register = registerOnBus;
    G_APPLICATION_CLASS(type)->dbus_unregister = unregisterFromBus;
}

void murmelo_application_init(MurmeloApplication*) {}

void makeDelegate(GApplication* app, Running& running) {
    if (running.delegate) return;
    g_application_hold(app);
    AppServices services = running.makeServices();
    services.args = running.args;
    services.endRunLoop = [app] {
        g_application_release(app);
        g_application_quit(app);
    };
    running.delegate = std::make_unique<AppDelegate>(std::move(services));
}

void launchOnce(GApplication* app, Running& running) {
    if (running.launched) return;
    running.launched = true;
    makeDelegate(app, running);
    running.delegate->launch();
}

// A link (any address whose scheme is not "file") goes on as given; a path or file address becomes a
// file:// address, a relative path taken from the folder the start ran in.
std::vector<std::string> addresses(GApplicationCommandLine* cmdline, const std::vector<std::string>& args) {
    std::vector<std::string> uris;
    for (const auto& arg : args) {
        // The program's own switches (the mover's mark) are read elsewhere.
        if (arg.starts_with("--")) continue;
        const char* scheme = g_uri_peek_scheme(arg.c_str());
        if (scheme && g_strcmp0(scheme, "file") != 0) {
            uris.push_back(arg);
            continue;
        }
        GFile* file = g_application_command_line_create_file_for_arg(cmdline, arg.c_str());
        gchar* uri = g_file_get_uri(file);
        uris.emplace_back(uri);
        g_free(uri);
        g_object_unref(file);
    }
    return uris;
}

// Every start's arguments, the first start's too; the answer is the exit status of a start that
// ends now. A request keeps its start waiting (the command line held) until the user has answered.
int commandLine(GApplication* app, GApplicationCommandLine* cmdline, Running& running) {
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args;
    for (gint i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);

    auto parsed = AutomationRequest::parse(args);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        g_application_command_line_printerr(cmdline, "murmelo: %s\n", error->c_str());
        return 2;
    }
    if (const auto* request = std::get_if<AutomationRequest>(&parsed)) {
        launchOnce(app, running);
        // The status set by GApplication right after this handler would overwrite one set during it.
        auto answeredNow = std::make_shared<std::optional<int>>();
        auto waiting = std::make_shared<bool>(true);
        g_object_ref(cmdline);
        running.delegate->runAutomation(*request, [cmdline, answeredNow, waiting](AutomationAnswer answer) {
            if (answer.ok) {
                if (!answer.text.empty())
                    g_application_command_line_print(cmdline, "%s%s", answer.text.c_str(), answer.text.ends_with('\n') ? "" : "\n");
            } else if (!answer.error.empty()) {
                g_application_command_line_printerr(cmdline, "murmelo: %s\n", answer.error.c_str());
            }
            if (*waiting) *answeredNow = answer.exitStatus();
            g_application_command_line_set_exit_status(cmdline, answer.exitStatus());
            g_object_unref(cmdline);
        });
        *waiting = false;
        return answeredNow->value_or(0);
    }

    const auto uris = addresses(cmdline, args);
    if (!running.launched) {
        // Links given at launch wait until automation is installed; files go to their installer after it.
        makeDelegate(app, running);
        auto rest = running.delegate->openLinks(uris);
        launchOnce(app, running);
        if (!rest.empty()) running.delegate->open(rest);
    } else if (uris.empty()) {
        running.delegate->reopen();
    } else {
        running.delegate->open(uris);
    }
    return 0;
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
    Running running{makeServices, args, nullptr, false, nullptr, nullptr};
    auto* app = static_cast<GtkApplication*>(g_object_new(murmelo_application_get_type(), "application-id", "app.murmelo.Murmelo",
                                                          "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    g_object_set_data(G_OBJECT(app), "murmelo-running", &running);
    connect(app, "command-line", +[](GApplication* app, GApplicationCommandLine* cmdline, gpointer data) -> int {
        return commandLine(app, cmdline, *static_cast<Running*>(data));
    }, &running);
    std::function<void()> terminate = [&running] {
        if (running.delegate) running.delegate->terminate();
    };
    watchTerminationSignals(&terminate);

    // Without options of its own GApplication hands every argument, switches too, to "command-line".
    std::vector<std::string> kept = args.empty() ? std::vector<std::string>{"murmelo"} : args;
    std::vector<char*> argv;
    for (auto& a : kept) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app), static_cast<int>(kept.size()), argv.data());
    running.delegate.reset();
    g_object_unref(app);
    return status;
}

} // namespace murmelo::shell
