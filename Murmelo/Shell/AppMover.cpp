/*
 * Decides at launch whether this copy offers to install itself into a target folder, then carries
 * that out and hands over to the installed program. offerIfNeeded() runs the sequence: it filters
 * out launches that need no offer, classifies what already lies at the destination, asks, has
 * other running copies quit, and calls install(). A false answer lets the launch go on from here;
 * true means quitThisCopy() has been called. File system work is done here, while dialogs,
 * processes, the Trash and the stored settings are reached through the host.
 */
#include "Murmelo/Shell/AppMover.h"

#include "Murmelo/Shell/DesktopPaths.h"
#include "MurmeloCore/Shell/MoverRules.h"
#include "Platform/Defaults/UserDefaults.h"

#include <algorithm>
#include <system_error>

#include <unistd.h>

namespace murmelo::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view movedFlag = "--mrm-moved";
constexpr std::string_view targetKey = "MRMMoveTarget";
// Written by ask(), notice() and testAnswer(); once true, offerIfNeeded() returns before showing
// any dialog.
constexpr std::string_view suppressedKey = "moveToApplicationsSuppressed";

// Compares the files themselves, not the spelling of the paths, so a symbolic link to the same
// item counts as equal. A path that doesn't exist gives an error and counts as different.
bool same(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

} // namespace

// A folder "/x/Murmelo" gives "/x/Murmelo/bin/murmelo"; a single file, or a path that can't be
// examined, comes back unchanged.
fs::path AppMover::programIn(const fs::path& copy) {
    std::error_code error;
    if (fs::is_directory(copy, error)) return copy / "bin" / "murmelo";
    return copy;
}

// Stands in for a dialog: "1" is yes, "2-suppress" is no and stores the suppression, and other
// values are a plain no. None means that the user has to be asked.
std::optional<bool> AppMover::testAnswer(const std::string& title) {
    auto value = host_.testAnswer();
    if (!value) return std::nullopt;
    host_.log("move offer \"" + title + "\": test answer " + *value);
    if (*value == "2-suppress") host_.defaults().set(suppressedKey, true);
    return *value == "1";
}

bool AppMover::ask(const std::string& title, const std::string& text, const std::string& button) {
    if (auto answer = testAnswer(title)) return *answer;
    auto answer = host_.ask(title, text, button);
    // The tick counts only together with a refusal; accepting the offer stores nothing.
    if (!answer.yes && answer.suppress) host_.defaults().set(suppressedKey, true);
    return answer.yes;
}

void AppMover::notice(const std::string& title, const std::string& text) {
    if (testAnswer(title)) return;
    if (host_.notice(title, text)) host_.defaults().set(suppressedKey, true);
}

void AppMover::failed(const std::optional<std::string>& error, const std::optional<std::string>& detail) {
    host_.log("move to Applications: " + detail.value_or("failed") + " " + error.value_or(""));
    // With a test answer set, whatever its value, the failure is logged and no dialog blocks the
    // run.
    if (host_.testAnswer()) return;
    auto text = detail.value_or(tr("Move Murmelo to Applications in the file manager, then open it from there.",
                                   "Переместите Murmelo в «Программы» в файловом менеджере и откройте его оттуда."));
    if (error) text += "\n\n" + *error;
    host_.alert(tr("Couldn’t move Murmelo", "Не удалось переместить Murmelo"), text);
}

// Ends this copy in either case: if the shell didn't start, the program is shown to the user to
// open by hand. The answer is always true, so callers can return it as their own result.
bool AppMover::relaunch(const fs::path& program, const std::optional<fs::path>& eject) {
    // The script takes its arguments by position, so a missing volume is passed as an empty string
    // rather than left out.
    std::vector<std::string> args{std::to_string(getpid()), program.string(), eject ? eject->string() : ""};
    if (auto error = host_.runRelaunch(relaunchScript(), args)) {
        host_.log("relaunch failed: " + *error);
        host_.reveal(program);
    }
    host_.quitThisCopy();
    return true;
}

void AppMover::install(const fs::path& source, const fs::path& destination) {
    const auto folder = destination.parent_path();
    const auto name = destination.filename().string();
    // Staged beside the destination so that the last step is a rename within one folder, not a
    // copy that could stop halfway.
    const auto staging = folder / ("." + name + ".moving");
    // Under its own name, so that it shows as itself in the Trash.
    // A leftover of a Trash that failed before is kept, never removed.
    auto asideFolder = folder / ("." + name + ".replaced");
    // With ".Murmelo.replaced" and ".Murmelo.replaced.2" both taken, the loop settles on
    // ".Murmelo.replaced.3".
    for (int n = 2; isPresent(asideFolder); ++n) asideFolder = folder / ("." + name + ".replaced." + std::to_string(n));
    const auto aside = asideFolder / name;
    std::error_code ignored;
    // Clears what an interrupted earlier run left, so that old files don't mix with the new copy.
    fs::remove_all(staging, ignored);
    fs::create_directories(folder);
    try {
        // Links inside the tree are copied as links, not as the files they point to.
        fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } catch (...) {
        fs::remove_all(staging, ignored);
        throw;
    }
    // What is in the way steps aside rather than into the Trash first: the Trash gives no reliable
    // way back if the final move fails.
    bool replaced = false;
    if (isPresent(destination)) {
        try {
            fs::create_directory(asideFolder);
            renameItem(destination, aside);
        } catch (...) {
            // Not recursive on purpose: a folder that still holds something stays.
            fs::remove(asideFolder, ignored);
            fs::remove_all(staging, ignored);
            throw;
        }
        replaced = true;
    }
    try {
        renameItem(staging, destination);
    } catch (...) {
        if (replaced) {
            // Uses the error-code form so that a failure here can't replace the exception being
            // rethrown. If the old item can't be put back, it stays in the aside folder, which the
            // next line can't remove while it is not empty.
            fs::rename(aside, destination, ignored);
            fs::remove(asideFolder, ignored);
        }
        fs::remove_all(staging, ignored);
        throw;
    }
    if (!replaced) return;
    // The new copy is already in place, so a Trash failure is logged and doesn't fail the install.
    if (host_.moveToTrash(aside))
        fs::remove(asideFolder, ignored);
    else
        host_.log("move to Applications: could not move " + aside.string() + " to the Trash");
}

bool AppMover::offerIfNeeded() {
    const bool translocated = host_.translocated();
    // An unknown read-only state counts as writable, so it brings no offer by itself.
    if (!translocated && host_.readOnly() != true) return false;
    auto args = host_.arguments();
    if (std::find(args.begin(), args.end(), movedFlag) != args.end()) return false;

    fs::path target = host_.defaultTarget();
    // A relative stored path is ignored and the default target stays.
    if (auto chosen = host_.defaults().string(targetKey); chosen && fs::path(*chosen).is_absolute()) target = *chosen;
    const auto bundle = host_.bundle();
    const auto destination = target / bundle.filename();
    const auto& source = bundle;
    const auto volume = host_.diskImageVolume(source);

    // Already the installed copy (an AppImage in the target folder always runs from a read-only
    // mount): nothing to move.
    if (same(source, destination)) return false;
    if (host_.defaults().boolean(suppressedKey) == true) return false;

    const auto others = host_.otherCopies();
    MoveOffer offer{volume.has_value(), translocated, MoveOffer::Destination::none, !others.empty(),
                    destination.filename().string()};
    if (isPresent(destination)) {
        auto installed = host_.copyAt(destination);
        auto self = host_.thisCopy();
        if (installed && installed->identifier == self.identifier) {
            // Only a strictly older installed build is offered for replacement. With an equal or
            // newer one the user is asked to open that copy instead, and declining lets this one
            // run on.
            if (compareBuilds(installed->build, self.build) < 0) {
                offer.destination = MoveOffer::Destination::olderCopy;
            } else {
                if (!ask(tr("Murmelo is already in Applications", "Murmelo уже есть в «Программах»"),
                         tr("Open it from there: this copy can’t update itself.",
                            "Откройте его оттуда: эта копия не может обновляться."),
                         tr("Open", "Открыть")))
                    return false;
                return relaunch(programIn(destination), volume);
            }
        } else {
            // Something that isn't a copy of this program, or has another identifier. The move is
            // still offered, with the text told about it, and install() sets the item aside for
            // the Trash.
            offer.destination = MoveOffer::Destination::other;
        }
    }

    if (!host_.writable(target)) {
        notice(tr("Murmelo can’t move itself to Applications", "Murmelo не может сам переместиться в «Программы»"),
               tr("Only an administrator can add apps to Applications on this computer. Move Murmelo there in the "
                  "file manager (it asks for an administrator’s name and password), then open it from Applications. "
                  "From here it works, but can’t update itself.",
                  "Добавлять приложения в «Программы» на этом компьютере может только администратор. Переместите "
                  "Murmelo туда в файловом менеджере (он попросит имя и пароль администратора) и откройте его из "
                  "«Программ». Отсюда приложение работает, но не обновляется."));
        // Without write access, a copy that is already running takes over if its executable is
        // known; otherwise the launch continues from here.
        if (!others.empty() && !others.front().executable.empty()) return relaunch(others.front().executable, volume);
        return false;
    }

    if (!ask(tr("Move Murmelo to Applications?", "Переместить Murmelo в «Программы»?"),
             moveOfferText(offer, host_.russian()), tr("Move to Applications", "Переместить")))
        return false;
    // The others must have ended before install() replaces files they may be running from. If they
    // haven't, nothing has been changed on disk yet, and this copy quits too.
    if (!host_.quit(others)) {
        failed(std::nullopt, tr("The Murmelo that is already running didn’t quit. Quit it, then open this one again.",
                                "Уже запущенный Murmelo не закрылся. Закройте его и снова откройте эту копию."));
        host_.quitThisCopy();
        return true;
    }
    try {
        install(bundle, destination);
    } catch (const std::exception& error) {
        failed(std::string(error.what()), std::nullopt);
        host_.quitThisCopy();
        return true;
    }
    host_.log("moved to " + destination.string());
    if (!host_.registerInstalled(destination)) host_.log("move to Applications: no desktop entry for " + destination.string());
    // The source is discarded only when it ran from the temporary folder and not from a disk
    // image, and only after install() succeeded.
    if (translocated && !volume && isPresent(source)) host_.moveToTrash(source);
    return relaunch(programIn(destination), volume);
}

} // namespace murmelo::shell
