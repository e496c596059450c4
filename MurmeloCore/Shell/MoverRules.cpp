/*
 * Holds three independent helpers for moving the program to another place: an ordering of build
 * strings, the text that offers the move, and the shell script that starts the moved copy once the
 * old process has ended. They only compute values; showing the text and running the script are
 * left to the caller.
 */
#include "MurmeloCore/Shell/MoverRules.h"

#include <cctype>

namespace murmelo::shell {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A digit run without its leading zeros.
std::string_view number(std::string_view run) {
    // The last digit is always kept, so "000" becomes "0" and not an empty run.
    size_t start = 0;
    while (start + 1 < run.size() && run[start] == '0') ++start;
    return run.substr(start);
}

} // namespace

// Returns -1, 0 or 1. Digit runs compare as numbers and everything else byte by byte, so "1.10"
// comes after "1.9" and "1.02" equals "1.2".
int compareBuilds(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            auto x = number(a.substr(i, ei - i));
            auto y = number(b.substr(j, ej - j));
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order as text. Nothing is converted, so a run of any length cannot overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // Unsigned, so that bytes of non-ASCII characters sort after ASCII whatever the sign of
        // char.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One string ran out with all before it equal; the one with text left is greater. Hence
    // "1.2.0" comes after "1.2", unlike in WhatsNew::isNewer, where they are equal.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string moveOfferText(const MoveOffer& offer, bool ru) {
    std::string text;
    // The first reason that holds is the one given: a disk image wins over a translocated copy,
    // and a read-only place is what remains.
    if (offer.diskImage) {
        text = ru ? "Сейчас приложение запущено с образа диска: отсюда оно не сможет обновляться и закроется, "
                    "когда образ извлекут. В «Программах» оно будет обновляться само."
                  : "It is running from the disk image: it can’t update itself there and stops when the disk "
                    "image is ejected. In Applications it updates by itself.";
    } else if (offer.translocated) {
        text = ru ? "Сейчас приложение запущено из временной папки, где оно не может обновляться. В "
                    "«Программах» оно будет обновляться само."
                  : "It is running from a temporary folder, where it can’t update itself. In Applications "
                    "it updates by itself.";
    } else {
        text = ru ? "Сейчас приложение запущено из места только для чтения, где оно не может обновляться. В "
                    "«Программах» оно будет обновляться само."
                  : "It is running from a read-only location, where it can’t update itself. In "
                    "Applications it updates by itself.";
    }
    // Stays empty when nothing is replaced and no other copy runs; the blank line is then left out
    // as well.
    std::string second;
    switch (offer.destination) {
    case MoveOffer::Destination::olderCopy:
        if (offer.othersRunning)
            second = ru ? "Старая версия будет закрыта и заменена." : "The older version will be quit and replaced.";
        else
            second = ru ? "Старая версия в «Программах» будет заменена."
                        : "The older version in Applications will be replaced.";
        break;
    case MoveOffer::Destination::other:
        second = ru ? "Объект «" + offer.destinationName + "» в «Программах» будет перемещён в Корзину."
                    : "The item named “" + offer.destinationName + "” in Applications will be moved to the Trash.";
        break;
    case MoveOffer::Destination::none:
        if (offer.othersRunning)
            second = ru ? "Запущенная копия Murmelo будет закрыта." : "The copy of Murmelo that is running will be quit.";
        break;
    }
    if (!second.empty()) text += "\n\n" + second;
    return text;
}

std::string relaunchScript() {
    // Arguments: $0 is the process to wait for, $1 the program to start and $2 a mount to release,
    // or empty. With sh -c, the first word after the script becomes $0. Signal 0 delivers nothing
    // and only tells whether the process still exists, polled every 0.2 seconds. The unmount gets
    // up to three tries, with a 2-second pause after each failure. The group runs in the
    // background with its output discarded, so the calling shell need not wait for it.
    return "(while /bin/kill -0 \"$0\" 2>/dev/null; do /bin/sleep 0.2; done\n"
           "\"$1\" --mrm-moved\n"
           "if [ -n \"$2\" ]; then\n"
           "  for i in 1 2 3; do /usr/bin/gio mount -u \"$2\" && break; /bin/sleep 2; done\n"
           "fi) >/dev/null 2>&1 &";
}

} // namespace murmelo::shell
