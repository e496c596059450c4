/*
 * Builds the rows of the status menu and the pieces of the About credits from the values passed
 * in, keeping no state between calls. statusMenuRows lays out one fixed sequence in which
 * ready-made sections from the state sit between the menu's own rows; an empty section simply adds
 * nothing. aboutText puts an intro before a run of links and uses fileAddress to turn the path of
 * the notices file into a link.
 */
#include "MurmeloCore/Shell/StatusMenu.h"

#include "MurmeloCore/Shell/Links.h"

#include <system_error>

namespace murmelo::shell {

namespace {

void append(std::vector<MenuRow>& rows, const std::vector<MenuRow>& more) { rows.insert(rows.end(), more.begin(), more.end()); }

MenuRow item(bool russian, const char* english, const char* translated, const char* action, const char* key = "") {
    return {russian ? translated : english, action, false, false, key};
}

} // namespace

std::vector<MenuRow> statusMenuRows(const StatusMenuState& state) {
    const bool ru = state.russian;
    std::vector<MenuRow> rows;
    append(rows, state.radarOffer);
    // This row carries the same action as the Check for Updates row further down, so both can be
    // present at once and lead to the same place. The separator belongs to the block and
    // disappears with it.
    if (state.updateVersion) {
        std::string title = ru ? "Установить обновление (" : "Install Update (";
        title.append(*state.updateVersion).append(")…");
        rows.push_back({std::move(title), MenuAction::checkForUpdates, false, false, ""});
        rows.push_back(MenuRow::line());
    }
    rows.push_back(item(ru, "Open Murmelo", "Открыть Murmelo", MenuAction::openFromMenu));
    append(rows, state.library);
    append(rows, state.files);
    if (state.pinned) {
        rows.push_back(item(ru, "Back to the Menu Bar", "Вернуть в строку меню", MenuAction::togglePin));
        rows.push_back(item(ru, "Reset Panel Position", "Вернуть панель в угол экрана", MenuAction::resetPanel));
    } else {
        rows.push_back(item(ru, "Pin on Screen", "Закрепить на экране", MenuAction::togglePin));
    }
    append(rows, state.captions);
    rows.push_back(MenuRow::line());
    if (state.loginItemAvailable) {
        // item() leaves checked false, so the tick is set afterwards. Without loginItemAvailable
        // the row is left out, whatever loginItemEnabled says.
        auto login = item(ru, "Open at Login", "Открывать при входе", MenuAction::toggleLoginItem);
        login.checked = state.loginItemEnabled;
        rows.push_back(login);
    }
    append(rows, state.radar);
    if (state.updaterPresent)
        rows.push_back(item(ru, "Check for Updates…", "Проверить обновления…", MenuAction::checkForUpdates));
    rows.push_back(item(ru, "About Murmelo", "О программе Murmelo", MenuAction::showAbout));
    append(rows, state.links);
    rows.push_back(MenuRow::line());
    rows.push_back(item(ru, "Quit Murmelo", "Выйти из Murmelo", MenuAction::quit, "q"));
    return rows;
}

std::string fileAddress(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string address = "file://";
    // Escaping goes byte by byte, so a space (0x20) becomes %20 and a two-byte UTF-8 character
    // such as C3 A9 becomes %C3%A9. The unsigned type keeps c >> 4 within 0 to 15; a negative char
    // would index outside the table.
    for (unsigned char c : path.string()) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                    c == '_' || c == '~' || c == '/';
        if (keep) {
            address += static_cast<char>(c);
        } else {
            address += '%';
            address += hex[c >> 4];
            address += hex[c & 15];
        }
    }
    return address;
}

std::vector<AboutPiece> aboutText(bool russian, const std::filesystem::path& bundleFolder) {
    struct Link {
        const char* english;
        const char* translated;
        std::string address;
    };
    std::vector<Link> links = {
        {"Privacy Policy", "Политика конфиденциальности", Links::privacy()},
        {"Terms", "Условия", Links::terms()},
        {"Support", "Поддержка", Links::support()},
    };
    // With an error_code the lookup does not throw on a file system error: a missing file just
    // leaves the link out. The path is made absolute because fileAddress only puts the scheme in
    // front of what it gets.
    std::error_code error;
    auto notices = bundleFolder / "ThirdPartyNotices.txt";
    if (std::filesystem::is_regular_file(notices, error))
        links.push_back({"Third-party notices", "Сторонние компоненты", fileAddress(std::filesystem::absolute(notices, error))});

    std::vector<AboutPiece> pieces;
    pieces.push_back({russian ? "Живая расшифровка любого приложения, аудио- и видеофайлов.\n\n"
                              : "Live transcripts of any app and of audio and video files.\n\n",
                      std::nullopt});
    for (size_t i = 0; i < links.size(); ++i) {
        // Index 3 is reached only when the notices link follows the three fixed ones; it then
        // starts a new line, while the others are joined by a dot.
        if (i > 0) pieces.push_back({i == 3 ? "\n" : " · ", std::nullopt});
        pieces.push_back({russian ? links[i].translated : links[i].english, links[i].address});
    }
    return pieces;
}

} // namespace murmelo::shell
