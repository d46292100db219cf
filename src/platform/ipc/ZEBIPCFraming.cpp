/*
 * Turns CBOR values into length-prefixed frames and cuts a byte stream back into messages.
 * append() fills a buffer, next() takes one message off its front per call, and both share a
 * failure flag that stays set once raised.
 */
#include "platform/ipc/ZEBIPCFraming.h"

#include "platform/cbor/ZEBCheckedCbor.h"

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
    if (m_failed)
        return;
    m_buffer.append(bytes);
    // An oversized frame is refused as soon as its length is known, before
    // its body is held.
    if (m_buffer.size() >= 4 && qFromBigEndian<quint32>(m_buffer.constData()) > m_maxFrameBytes) {
        m_failed = true;
        m_buffer.clear();
    }
}

std::optional<QCborValue> Reader::next()
{
    if (m_failed || m_buffer.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    // append() checks only the frame at the front of the buffer; one that moved up behind a
    // finished message gets its check here.
    if (length > m_maxFrameBytes) {
        m_failed = true;
        m_buffer.clear();
        return std::nullopt;
    }
    if (quint64(m_buffer.size()) < 4ull + length)
        return std::nullopt;
    const QByteArray body = m_buffer.mid(4, qsizetype(length));
    // A 10-byte body takes 14 bytes off the front; bytes of the following frame stay for the next
    // call.
    m_buffer.remove(0, qsizetype(4 + length));
    std::optional<QCborValue> value = ZEBCheckedCbor::decode(body);
    if (!value) {
        m_failed = true;
        m_buffer.clear();
    }
    return value;
}

} // namespace ZEBIPCFraming
