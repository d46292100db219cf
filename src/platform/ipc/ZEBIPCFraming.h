#pragma once

#include <QByteArray>
#include <QCborValue>

#include <optional>

// Messages between a client and a service are CBOR values, each preceded by
// its length as a 4-byte big-endian number. A request is
//   {"id": <unsigned>, "op": <operation name>, "args": [<argument>...]}
// (without "id" when no reply is wanted), a reply is
//   {"id": <unsigned>, "reply": [<value>...]}.
// An absent value (nil) travels as CBOR undefined, a placeholder null (NSNull)
// as CBOR null, so that both survive inside arrays.
namespace ZEBIPCFraming {

// Larger frames are refused: a peer that announces one is cut off rather than
// making us buffer without bound. Replies carry at most a list of the user's
// Shortcuts; services take requests only up to their own, smaller cap.
constexpr quint32 kMaxFrameBytes = 16u * 1024u * 1024u;

QByteArray frame(const QCborValue &message);

// Collects bytes from a stream and cuts them into messages.
class Reader
{
public:
    explicit Reader(quint32 maxFrameBytes = kMaxFrameBytes) : m_maxFrameBytes(maxFrameBytes) {}

    void append(const QByteArray &bytes);
    // The next complete message, or nothing when more bytes are needed.
    // After a protocol error (oversized frame, bytes that are not CBOR)
    // hasFailed() is true and nothing more is returned.
    std::optional<QCborValue> next();
    bool hasFailed() const { return m_failed; }
    // Bytes of a message not yet complete.
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    quint32 m_maxFrameBytes;
    QByteArray m_buffer;
    bool m_failed = false;
};

} // namespace ZEBIPCFraming
