// The program as the one instance of "app.murmelo.Murmelo" (GApplication): the first start launches
// the delegate, a later one hands its files, links or request over and exits (after the request's
// answer).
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
    Running running{makeServices, args, nullptr, false};
    GtkApplication* app = gtk_application_new("app.murmelo.Murmelo", G_APPLICATION_HANDLES_COMMAND_LINE);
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
