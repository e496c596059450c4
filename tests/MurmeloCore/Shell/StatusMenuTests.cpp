/*
 * Checks the rows of the status menu and the pieces of the About text. The menu tests fill a
 * StatusMenuState, pass it to statusMenuRows and flatten the result to strings, so one comparison
 * covers the titles, actions, check marks, keys and order together. The About test works on a real
 * temporary folder, because the text depends on whether a notices file exists there.
 */
#include "MurmeloCore/Shell/StatusMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace murmelo::shell;

namespace {

// One row per line: a separator "-", else the title, then "=action", "[x]" when checked, "^key".
std::vector<std::string> describe(const std::vector<MenuRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        // Separators are handled first, so whatever title or action such a row carries is not
        // compared.
        if (row.separator) {
            out.push_back("-");
            continue;
        }
        auto line = row.title + "=" + row.action;
        if (row.checked) line += "[x]";
        if (!row.key.empty()) line += "^" + row.key;
        out.push_back(line);
    }
    return out;
}

// Stands for a row supplied by another part of the app. The act: prefix keeps its action apart
// from the menu's own, so a row put in the wrong group shows up in the comparison.
MenuRow contributed(const char* title) { return {title, std::string("act:") + title, false, false, ""}; }

} // namespace

TEST(StatusMenu, RowsForEachCondition) {
    struct Case {
        const char* name;
        StatusMenuState state;
        std::vector<std::string> rows;
    };
    // Fills every group, with one contributed row in each, so the expected list shows where each
    // group lands. The version appears in the title of the install row.
    StatusMenuState everything;
    everything.updateVersion = "1.2.0";
    everything.pinned = true;
    everything.loginItemAvailable = true;
    everything.loginItemEnabled = true;
    everything.updaterPresent = true;
    everything.radarOffer = {contributed("Offer")};
    everything.library = {contributed("History")};
    everything.files = {contributed("File")};
    everything.captions = {contributed("Captions")};
    everything.radar = {contributed("Radar")};
    everything.links = {contributed("Chrome")};

    // Differs from the empty state only in that the login item is available, so the row must
    // appear without a check mark.
    StatusMenuState loginOff;
    loginOff.loginItemAvailable = true;

    // Copied after everything has been filled in, so only the language differs. The menu's own
    // titles change, while the contributed ones stay as their supplier wrote them.
    StatusMenuState russian = everything;
    russian.russian = true;

    // An empty group takes its separator with it: the idle menu starts directly with the Open row.
    // Pinning keeps the togglePin action but changes its title, and the pinned cases also have a
    // row that resets the panel.
    const std::vector<Case> cases = {
        {"idle, nothing installed", {},
         {"Open Murmelo=openFromMenu", "Pin on Screen=togglePin", "-", "About Murmelo=showAbout", "-", "Quit Murmelo=quit^q"}},
        {"login item available, off", loginOff,
         {"Open Murmelo=openFromMenu", "Pin on Screen=togglePin", "-", "Open at Login=toggleLoginItem",
          "About Murmelo=showAbout", "-", "Quit Murmelo=quit^q"}},
        {"everything, pinned, update waiting", everything,
         {"Offer=act:Offer", "Install Update (1.2.0)…=checkForUpdates", "-", "Open Murmelo=openFromMenu",
          "History=act:History", "File=act:File", "Back to the Menu Bar=togglePin", "Reset Panel Position=resetPanel",
          "Captions=act:Captions", "-", "Open at Login=toggleLoginItem[x]", "Radar=act:Radar",
          "Check for Updates…=checkForUpdates", "About Murmelo=showAbout", "Chrome=act:Chrome", "-",
          "Quit Murmelo=quit^q"}},
        {"russian", russian,
         {"Offer=act:Offer", "Установить обновление (1.2.0)…=checkForUpdates", "-", "Открыть Murmelo=openFromMenu",
          "History=act:History", "File=act:File", "Вернуть в строку меню=togglePin",
          "Вернуть панель в угол экрана=resetPanel", "Captions=act:Captions", "-",
          "Открывать при входе=toggleLoginItem[x]", "Radar=act:Radar", "Проверить обновления…=checkForUpdates",
          "О программе Murmelo=showAbout", "Chrome=act:Chrome", "-", "Выйти из Murmelo=quit^q"}},
    };
    // Comparing whole lists also catches rows that should not be there.
    for (const auto& c : cases) EXPECT_EQ(describe(statusMenuRows(c.state)), c.rows) << c.name;
}

TEST(StatusMenu, UpdateItemsFollowTheUpdater) {
    StatusMenuState state;
    state.updaterPresent = false;
    for (const auto& row : statusMenuRows(state)) EXPECT_NE(row.action, MenuAction::checkForUpdates) << row.title;
    // updaterPresent stays false, so the row found below can come only from the version that was
    // set.
    state.updateVersion = "2.0";
    // With no contributed offer in the state, the install row is the first one.
    auto rows = statusMenuRows(state);
    // An update found earlier is still offered; both run the same check.
    EXPECT_EQ(rows[0].action, MenuAction::checkForUpdates);
}

TEST(StatusMenu, AboutText) {
    // The space in the folder name is deliberate input: the file address checked at the end must
    // carry it as %20.
    auto folder = std::filesystem::temp_directory_path() / ("about-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + " x");
    // A fatal check further down returns before the cleanup at the end, so a folder left by such a
    // run is cleared first. A missing folder is not an error here.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    auto without = aboutText(false, folder);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(without.size(), 6u);
    EXPECT_EQ(without[0], (AboutPiece{"Live transcripts of any app and of audio and video files.\n\n", std::nullopt}));
    EXPECT_EQ(without[1], (AboutPiece{"Privacy Policy", "https://murmelo.app/privacy/"}));
    EXPECT_EQ(without[2], (AboutPiece{" · ", std::nullopt}));
    EXPECT_EQ(without[3], (AboutPiece{"Terms", "https://murmelo.app/terms/"}));
    EXPECT_EQ(without[4], (AboutPiece{" · ", std::nullopt}));
    EXPECT_EQ(without.back(), (AboutPiece{"Support", "https://murmelo.app/contact/"}));

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before aboutText looks for it.
    std::ofstream(folder / "ThirdPartyNotices.txt") << "notices\n";
    auto with = aboutText(true, folder);
    // The notices file adds two pieces to the six: a line break and the link.
    ASSERT_EQ(with.size(), 8u);
    EXPECT_EQ(with[0].text, "Живая расшифровка любого приложения, аудио- и видеофайлов.\n\n");
    EXPECT_EQ(with[5].text, "Поддержка");
    EXPECT_EQ(with[6], (AboutPiece{"\n", std::nullopt}));
    EXPECT_EQ(with[7].text, "Сторонние компоненты");
    // The address is compared with what fileAddress builds for the same path, so the test does not
    // depend on where the temporary folder lies.
    EXPECT_EQ(with[7].address, fileAddress(folder / "ThirdPartyNotices.txt"));
    EXPECT_NE(with[7].address->find("%20x/ThirdPartyNotices.txt"), std::string::npos);
    std::filesystem::remove_all(folder);
}
