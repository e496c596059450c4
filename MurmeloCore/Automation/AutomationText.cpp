/*
 * Chooses each text by a language flag passed in by the caller, and turns stored rows into
 * clipboard text. The fixed texts are Russian and English literals side by side, with the
 * application and sender names joined in unchanged. Record text takes another route: Paragraphs
 * groups the rows first and then renders them in the format asked for. Nothing is kept between
 * calls.
 */
#include "MurmeloCore/Automation/AutomationText.h"

#include "MurmeloCore/Shared/Paragraphs.h"

namespace murmelo {

std::string AutomationText::hint(const Hint& h, bool ru) {
    using K = Hint::Kind;
    // There is no default label, so a compiler can warn when a new Kind has no text.
    switch (h.kind) {
    case K::started:
        return ru ? "Идёт расшифровка: " + h.app + " · запущено из " + h.sender
                  : "Transcribing " + h.app + " · started from " + h.sender;
    case K::waiting:
        return ru ? "Жду, когда " + h.app + " начнёт воспроизводить звук…" : "Waiting for " + h.app + " to play sound…";
    case K::gaveUp:
        // The 2 minutes are written out here and must follow PendingStart::limit, which is 120 s.
        return ru ? h.app + " не воспроизвёл звук за 2 минуты." : h.app + " did not play any sound in 2 minutes.";
    case K::alreadySame: return ru ? "Расшифровка уже идёт: " + h.app : "Already transcribing " + h.app;
    case K::alreadyOther:
        return ru ? "Уже идёт расшифровка: " + h.app + ". Сначала остановите её."
                  : "Already transcribing " + h.app + ". Stop it first.";
    case K::cantFind: return ru ? "Не нашёл «" + h.app + "»" : "Can’t find “" + h.app + "”";
    case K::stoppedSaved: return ru ? "Остановлено · сохранено в историю" : "Stopped · saved to History";
    case K::stopped: return ru ? "Остановлено" : "Stopped";
    case K::stoppedCopied: return ru ? "Остановлено и скопировано" : "Stopped and copied";
    case K::copied: return ru ? "Скопировано" : "Copied";
    case K::nothingToCopy: return ru ? "Пока нечего копировать" : "Nothing to copy yet";
    }
    return {};
}

std::string AutomationText::shortcuts(bool russian) { return russian ? "Быстрые команды" : "Shortcuts"; }

std::string AutomationText::systemSound(bool russian) { return russian ? "Весь звук системы" : "All system sound"; }

std::string AutomationText::transcript(const std::vector<StoredRow>& rows, CopyFormat format, const NoteLabels& labels) {
    // No rows give an empty string in both formats.
    if (rows.empty()) return {};
    const auto paragraphs = Paragraphs::paragraphs(rows);
    if (format == CopyFormat::plain) return Paragraphs::plainText(paragraphs);
    return Paragraphs::transcriptText(paragraphs, labels.others, labels.me, Paragraphs::hasBothSources(rows));
}

} // namespace murmelo
