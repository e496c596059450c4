/*
 * Normalises UTF-8 text to NFC, compares texts in that form, and finds word and grapheme
 * boundaries as byte offsets. The normalising half repairs the text and converts it to UTF-16
 * first. The boundary half lets ICU read the caller's bytes in place through Utf8Breaks, so its
 * offsets index the original text directly. When ICU cannot deliver a normaliser or an iterator,
 * the functions return a plainer result instead of throwing.
 */
#include "Platform/Foundation/TextBoundaries.h"

#include "Platform/Foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace platform::foundation {

namespace {

icu::UnicodeString unicode(std::string_view utf8) {
    std::string valid = validUtf8(utf8);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
}

} // namespace

std::string normalizedNFC(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return validUtf8(utf8);
    icu::UnicodeString out = nfc->normalize(unicode(utf8), status);
    if (U_FAILURE(status)) return validUtf8(utf8);
    std::string result;
    out.toUTF8String(result);
    return result;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Repair comes before the comparison, so two texts that differ only in which bad byte they
    // hold, such as FF and FE, compare equal.
    return normalizedNFC(a) == normalizedNFC(b);
}

namespace {

// A break iterator over UTF-8 text, so that its positions are byte offsets.
class Utf8Breaks {
public:
    // The bytes are not copied: the text behind `utf8` must outlive this object. After any failure
    // get() returns null, which callers have to check.
    Utf8Breaks(std::string_view utf8, bool words) {
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
        if (U_FAILURE(status)) return;
        iterator_.reset(words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
                              : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator_) {
            iterator_.reset();
            return;
        }
        iterator_->setText(text_, status);
        if (U_FAILURE(status)) iterator_.reset();
    }
    ~Utf8Breaks() {
        // The iterator goes first, while the text it was set on is still open.
        iterator_.reset();
        if (text_ != nullptr) utext_close(text_);
    }
    Utf8Breaks(const Utf8Breaks&) = delete;
    Utf8Breaks& operator=(const Utf8Breaks&) = delete;

    icu::BreakIterator* get() const { return iterator_.get(); }

private:
    UText* text_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
};

} // namespace

std::vector<std::size_t> wordStarts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    if (utf8.empty()) return starts;
    Utf8Breaks breaks(utf8, true);
    icu::BreakIterator* it = breaks.get();
    if (it == nullptr) return starts;
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // The rule status belongs to the boundary just reached, so it describes the segment from
        // start to end. "hi, you" has segments at 0, 2, 3 and 4; the comma and the space have
        // status NONE, which leaves 0 and 4.
        if (it->getRuleStatus() != UBRK_WORD_NONE) starts.push_back(static_cast<std::size_t>(start));
    }
    return starts;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
    std::vector<std::size_t> bounds;
    // Empty text still has one boundary, its length 0.
    if (utf8.empty()) return {0};
    Utf8Breaks breaks(utf8, false);
    icu::BreakIterator* it = breaks.get();
    if (it == nullptr) {
        // Without ICU data, fall back to code points.
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a character and start none: "é" (C3 A9) gives 0,
            // and the length 2 is added after the loop.
            if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) bounds.push_back(i);
        }
        bounds.push_back(utf8.size());
        return bounds;
    }
    // first() gives 0 and the last position before DONE is the text's length, so no extra push is
    // needed here.
    for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE; pos = it->next()) {
        bounds.push_back(static_cast<std::size_t>(pos));
    }
    return bounds;
}

} // namespace platform::foundation
