#pragma once

#include <QString>
#include <QVariantList>

// printf-style formatting of localized texts: %@ (an object's description), %d
// %i %u %x %X %o %c with h/hh/l/ll/q/z/t/j lengths, %f %F %e %E %g %G %a %A, %s,
// %p, %%, flags, width, precision, `*`, and positional %n$. Numbers are written
// in the POSIX form whatever the locale. A directive without an argument
// gives no text instead of reading past the list.
namespace ZEBFormat {

QString format(const QString &format, const QVariantList &arguments);

// The %@ text of a value: text as it is, numbers in their shortest form, URLs
// as written, "(null)" for nothing.
QString description(const QVariant &value);

} // namespace ZEBFormat
