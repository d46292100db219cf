#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

// A bundle is a folder. A program's bundle X.app holds Contents/Info.json (the
// CFBundle* keys, stamped by the build) and Contents/Resources/; a resource
// bundle keeps its <language>.lproj folders either under Contents/Resources/
// or directly inside itself.
class ZEBBundle
{
public:
    // None when nothing (or no folder) is at the path. Bundles of one folder
    // share what they read, once per process.
    static std::optional<ZEBBundle> bundleWithPath(const QString &path);

    // The bundle of the running program: X.app when the executable lies in
    // X.app/Contents/MacOS/, else the executable's folder.
    static ZEBBundle mainBundle();
    // Replaces the main bundle; nullopt goes back to the detected one (tests).
    static void setMainBundleForTesting(std::optional<ZEBBundle> bundle);

    // The bundle an executable or shared object at `binaryPath` belongs to, by
    // the same rule as mainBundle().
    static ZEBBundle bundleForBinary(const QString &binaryPath);
    // The bundle of the binary whose code holds `address`; none when the
    // system cannot tell.
    static std::optional<ZEBBundle> bundleContainingCode(const void *address);

    QString bundlePath() const;
    QUrl bundleURL() const;
    QString resourcePath() const;

    // Contents/Info.json of the bundle; empty when missing or unreadable.
    QVariantMap infoDictionary() const;
    // "CFBundleIdentifier" when it is text, else empty.
    QString bundleIdentifier() const;

    // The text for key in the string table (default "Localizable") of the
    // user's preferred localization that has it; when no table has the key,
    // `value` or, when that is empty, the key itself.
    QString localizedString(const QString &key, const QString &value = {}, const QString &table = {}) const;

private:
    struct Private;
    static std::shared_ptr<Private> sharedPrivate(const QString &cleanPath);
    explicit ZEBBundle(std::shared_ptr<Private> d);
    std::shared_ptr<Private> d;
};
