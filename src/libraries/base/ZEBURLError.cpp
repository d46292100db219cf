/*
 * Maps error cases to fixed texts and back, with rawText as the single source for both directions.
 */
#include "libraries/base/ZEBURLError.h"

namespace {
const char *rawText(ZEBURLError::Case c)
{
    return c == ZEBURLError::notAFolder ? "URL not a folder" : "URL not a file:// URL";
}
} // namespace

std::optional<ZEBURLError> ZEBURLError::fromRawValue(const QString &rawValue)
{
    // A new case must be added here and in rawText.
    for (Case c : {notAFolder, notAFileURL}) {
        if (rawValue == QLatin1String(rawText(c)))
            return ZEBURLError(c);
    }
    return std::nullopt;
}

QString ZEBURLError::rawValue() const
{
    return QString::fromLatin1(rawText(m_case));
}

const char *ZEBURLError::what() const noexcept
{
    return rawText(m_case);
}
