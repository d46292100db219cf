/*
 * A value type whose per-item errors sit in a list shared between copies. addItemError builds a
 * new list and swaps it in, so copies taken earlier keep what they had.
 */
#include "platform/error/ZEBError.h"

ZEBError::ZEBError(QString domain, int code, QString message, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)), m_userInfo(std::move(userInfo))
{
}

void ZEBError::addItemError(const QString &itemID, const ZEBError &error)
{
    // Copy on write: errors are passed around by value.
    auto items = m_items ? std::make_shared<std::vector<std::pair<QString, ZEBError>>>(*m_items)
                         : std::make_shared<std::vector<std::pair<QString, ZEBError>>>();
    // An ID already present keeps its place in the order and gets the new error.
    for (auto &entry : *items) {
        if (entry.first == itemID) {
            entry.second = error;
            m_items = std::move(items);
            return;
        }
    }
    items->emplace_back(itemID, error);
    m_items = std::move(items);
}

// The pointer leads into the shared list: don't keep it past a later addItemError on this error or
// past its lifetime.
const ZEBError *ZEBError::itemError(const QString &itemID) const
{
    if (!m_items)
        return nullptr;
    for (const auto &entry : *m_items) {
        if (entry.first == itemID)
            return &entry.second;
    }
    return nullptr;
}

std::vector<std::pair<QString, ZEBError>> ZEBError::itemErrors() const
{
    return m_items ? *m_items : std::vector<std::pair<QString, ZEBError>>{};
}

QString ZEBError::description() const
{
    if (isNull())
        return QStringLiteral("no error");
    // Without a message the colon is left out too: domain "Net" with code 4 reads "Net 4".
    QString text = m_domain + QLatin1Char(' ') + QString::number(m_code);
    if (!m_message.isEmpty())
        text += QStringLiteral(": ") + m_message;
    return text;
}

// User info, retry delay and item errors are not compared, so errors that differ only there are
// equal.
bool ZEBError::operator==(const ZEBError &other) const
{
    return m_domain == other.m_domain && m_code == other.m_code && m_message == other.m_message;
}
