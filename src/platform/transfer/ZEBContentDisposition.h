#pragma once

#include <QByteArray>
#include <QString>

// The file name a Content-Disposition header suggests, read as browsers read
// it: the disposition type may be missing, folded lines count as one space,
// filename* (charset'language'percent-encoded, in any character set ICU can
// convert, a raw space kept) wins over filename (quoted or token) wherever it
// stands, and of a parameter given twice the first counts. Semicolons and
// "=" inside quotes, wherever the quote opens, belong to the text they stand
// in: no parameter is read from inside a quoted string. Text after a quoted
// name is part of the name. The result is the server's text,
// unsanitised: callers put it through the file-name sanitiser before it
// becomes a path.
namespace ZEBContentDisposition {

struct Parsed {
    QByteArray type; // lower-case; empty when the header names none
    QString filename;
};

Parsed parse(const QByteArray &headerValue);
QString filename(const QByteArray &headerValue);

// True when the header asks for the answer to be saved rather than shown:
// "attachment", and any type other than "inline", as unknown types are
// treated like "attachment".
bool asksToBeSaved(const QByteArray &headerValue);

// Folded lines (a line break followed by a space or tab) joined into one
// space, as a header is read before it is interpreted.
QByteArray unfolded(const QByteArray &headerValue);

} // namespace ZEBContentDisposition
