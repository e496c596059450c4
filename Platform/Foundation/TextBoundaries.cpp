#include "Platform/Foundation/TextBoundaries.h"

#include "Platform/Foundation/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace platform::foundation {

namespace {

icu::UnicodeString unicode(std::string_view utf8) {
    std::string valid = validUtf8(utf8);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
}

} // namespace

std::string normalizedNFC(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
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
    return normalizedNFC(a) == normalizedNFC(b);
}

} // namespace platform::foundation
