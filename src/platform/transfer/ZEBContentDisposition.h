#pragma once

#include <QByteArray>
#include <QString>

// The file name a Content-Disposition header suggests: filename* (RFC 5987,
// UTF-8 or ISO-8859-1) wins over filename (quoted or token). The result is
// the server's text, unsanitised: callers put it through the file-name
// sanitiser before it becomes a path.
namespace ZEBContentDisposition {
QString filename(const QByteArray &headerValue);
}
