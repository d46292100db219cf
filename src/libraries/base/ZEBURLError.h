#pragma once

#include <QHashFunctions>
#include <QString>

#include <exception>
#include <optional>

// Misuse of a URL helper; thrown by the helpers that can fail this way. The
// raw value is the error's text and its identity.
class ZEBURLError : public std::exception
{
public:
    enum Case { notAFolder, notAFileURL };

    ZEBURLError(Case c) : m_case(c) {}
    static std::optional<ZEBURLError> fromRawValue(const QString &rawValue);

    Case errorCase() const { return m_case; }
    QString rawValue() const;
    const char *what() const noexcept override;

    bool operator==(const ZEBURLError &other) const { return rawValue() == other.rawValue(); }

private:
    Case m_case;
};

inline size_t qHash(const ZEBURLError &error, size_t seed = 0)
{
    return qHash(error.rawValue(), seed);
}
