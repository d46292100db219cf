#pragma once

#include <QMimeType>
#include <QSet>
#include <QString>

#include <optional>

// A kind of content, named by a uniform type identifier ("public.jpeg") and
// placed in a conformance tree ("public.jpeg" conforms to "public.image").
// The desktop names kinds by MIME type; a table maps the two, and a MIME type
// the table lacks conforms through its MIME parents and its top level
// (image/, video/, audio/, text/).
class ZEBContentType
{
public:
    // A known identifier or MIME type name; none for a name nothing knows.
    static std::optional<ZEBContentType> fromIdentifier(const QString &identifier);
    static std::optional<ZEBContentType> fromMimeType(const QMimeType &mime);
    // The kind of the item at a path, judged by its name and first bytes; a
    // folder whose name ends in .app or .bundle is a package. None when
    // nothing is there.
    static std::optional<ZEBContentType> ofFile(const QString &path);

    static ZEBContentType image();
    static ZEBContentType movie();
    static ZEBContentType audio();
    static ZEBContentType folder();
    static ZEBContentType package();
    static ZEBContentType bundle();

    // The identifier, or for a MIME type without one in the table its name.
    const QString &identifier() const { return m_identifier; }
    // The preferred MIME type name; empty when there is none.
    const QString &mimeType() const { return m_mimeType; }
    bool conformsTo(const ZEBContentType &other) const { return m_conformsTo.contains(other.m_identifier); }

    bool operator==(const ZEBContentType &other) const { return m_identifier == other.m_identifier; }

    // The identifier the table gives a MIME type, if any.
    static std::optional<QString> identifierForMimeType(const QString &mimeName);

private:
    ZEBContentType() = default;
    static ZEBContentType known(const QString &identifier);

    QString m_identifier;
    QString m_mimeType;
    QSet<QString> m_conformsTo; // itself and every ancestor
};
