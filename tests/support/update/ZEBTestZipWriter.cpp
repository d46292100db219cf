/*
 * Builds a zip archive in memory with little-endian fields. One loop writes each entry's local
 * header and data to the output and its directory record to a second buffer, which is appended at
 * the end and followed by the closing record. There are no ZIP64 records, so sizes and offsets
 * must fit in 32 bits, name lengths and the entry count in 16.
 */
#include "ZEBTestZipWriter.h"

namespace {

quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        // The cast keeps a char above 0x7F from being sign-extended into the upper bits.
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

QByteArray zebTestZip(const QList<ZEBTestZipEntry> &entries)
{
    QByteArray out;
    QByteArray central;
    for (const ZEBTestZipEntry &entry : entries) {
        // Taken before the local header is written, because the directory record must point at its
        // start.
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32Of(entry.data);
        const quint32 size = quint32(entry.data.size());
        put32(out, 0x04034b50);
        put16(out, 10); // version needed
        put16(out, 0);  // flags
        put16(out, 0);  // stored
        put16(out, 0);  // time
        put16(out, 0x21); // date
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, quint32(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += entry.data;

        put32(central, 0x02014b50);
        // The high byte 3 tells readers to take the mode from the upper half of the external
        // attributes.
        put16(central, (3u << 8) | 20u); // made on Unix
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, quint32(entry.name.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        // For example, 0100644 is 0x81A4 and becomes 0x81A40000.
        put32(central, entry.mode << 16);
        put32(central, offset);
        central += entry.name;
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}
