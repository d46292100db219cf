#include "platform/files/ZEBGraphemeBreaks.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

namespace ZEBGraphemeBreaks {

std::vector<qsizetype> ends(QStringView text)
{
    std::vector<qsizetype> result;
    if (text.isEmpty())
        return result;
    // Making an iterator loads its rules; one per thread is kept, as an
    // iterator may only be used by one thread at a time.
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            iterator.reset();
    }
    if (iterator) {
        status = U_ZERO_ERROR;
        UText *utext = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
        if (U_SUCCESS(status)) {
            iterator->setText(utext, status);
            if (U_SUCCESS(status)) {
                for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next())
                    result.push_back(at);
            }
            // The iterator keeps its own copy of the UText, never the text.
            iterator->setText(icu::UnicodeString());
        }
        utext_close(utext);
        if (!result.empty() && result.back() == text.size())
            return result;
        result.clear();
    }
    // Without ICU's rules (its data missing), whole code points still never
    // split a character.
    for (qsizetype at = 0; at < text.size();) {
        at += text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
        result.push_back(at);
    }
    return result;
}

} // namespace ZEBGraphemeBreaks
