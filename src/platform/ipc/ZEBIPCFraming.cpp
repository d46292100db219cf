#include "platform/ipc/ZEBIPCFraming.h"

#include <QCborStreamReader>
#include <QtEndian>

namespace ZEBIPCFraming {

QByteArray frame(const QCborValue &message)
{
    const QByteArray body = message.toCbor();
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    out.append(body);
    return out;
}

void Reader::append(const QByteArray &bytes)
{
    if (!m_failed)
        m_buffer.append(bytes);
}

std::optional<QCborValue> Reader::next()
{
    if (m_failed || m_buffer.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > kMaxFrameBytes) {
        m_failed = true;
        m_buffer.clear();
        return std::nullopt;
    }
    if (quint64(m_buffer.size()) < 4ull + length)
        return std::nullopt;
    const QByteArray body = m_buffer.mid(4, qsizetype(length));
    m_buffer.remove(0, qsizetype(4 + length));
    QCborParserError error;
    QCborValue value = QCborValue::fromCbor(body, &error);
    if (error.error != QCborError::NoError) {
        m_failed = true;
        m_buffer.clear();
        return std::nullopt;
    }
    return value;
}

} // namespace ZEBIPCFraming
