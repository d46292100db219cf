#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class ZEBDispatchQueue;

// Type identifiers pasteboard items offer.
namespace NSPasteboardType {
inline const QString RTFD = QStringLiteral("com.apple.flat-rtfd");
inline const QString RTF = QStringLiteral("public.rtf");
inline const QString String = QStringLiteral("public.utf8-plain-text");
inline const QString FileURL = QStringLiteral("public.file-url");
inline const QString URL = QStringLiteral("public.url");
// Any type containing this marks a file another program promises to deliver.
inline const QString PromisedFilePrefix = QStringLiteral("com.apple.pasteboard.promised-");
// Its text value is the promised file's content type.
inline const QString PromisedFileContentType = QStringLiteral("com.apple.pasteboard.promised-file-content-type");
} // namespace NSPasteboardType

// One item of a pasteboard: the types it offers, in its order, and its value
// for a type. Read from any thread.
class ZEBPasteboardItem
{
public:
    virtual ~ZEBPasteboardItem() = default;
    virtual QStringList types() const = 0;
    virtual std::optional<QByteArray> data(const QString &type) const = 0;
    // The value as UTF-8 text.
    std::optional<QString> string(const QString &type) const;
};

// An item whose values are fixed when it is made.
class ZEBStaticPasteboardItem : public ZEBPasteboardItem
{
public:
    void add(const QString &type, const QByteArray &value);
    QStringList types() const override { return m_types; }
    std::optional<QByteArray> data(const QString &type) const override;

private:
    QStringList m_types;
    QHash<QString, QByteArray> m_values;
};

// Files another program promises to write on request. The desktop has no
// such drag source, so no pasteboard of this system offers one; the import
// handles them for hosts that bring their own.
class ZEBFilePromiseReceiver
{
public:
    virtual ~ZEBFilePromiseReceiver() = default;
    // The names of the promised files, known before delivery.
    virtual QStringList fileNames() const = 0;
    // Writes the files into `destination` and, on `queue`, calls `reader`
    // once per promised file with its location and, when it failed, an error.
    virtual void receivePromisedFiles(const QString &destination, ZEBDispatchQueue &queue,
                                      std::function<void(const QUrl &file, const std::optional<QString> &error)> reader) = 0;
};

class ZEBPasteboard
{
public:
    virtual ~ZEBPasteboard() = default;
    // None when the pasteboard has no item list.
    virtual std::optional<QList<std::shared_ptr<const ZEBPasteboardItem>>> pasteboardItems() const = 0;
    virtual QList<std::shared_ptr<ZEBFilePromiseReceiver>> filePromiseReceivers() const { return {}; }
};

// A pasteboard of fixed items (and promise receivers).
class ZEBStaticPasteboard : public ZEBPasteboard
{
public:
    ZEBStaticPasteboard() = default;
    explicit ZEBStaticPasteboard(std::optional<QList<std::shared_ptr<const ZEBPasteboardItem>>> items,
                                 QList<std::shared_ptr<ZEBFilePromiseReceiver>> receivers = {})
        : m_items(std::move(items)), m_receivers(std::move(receivers))
    {
    }

    // The clipboard's or a drop's data: one item per entry of its URL list
    // (a file's as "public.file-url", any other as "public.url") and one item
    // for all other formats, MIME types named by their identifiers where the
    // type table has one ("text/plain" is "public.utf8-plain-text").
    static std::shared_ptr<ZEBStaticPasteboard> fromMimeData(const QMimeData &data);

    std::optional<QList<std::shared_ptr<const ZEBPasteboardItem>>> pasteboardItems() const override { return m_items; }
    QList<std::shared_ptr<ZEBFilePromiseReceiver>> filePromiseReceivers() const override { return m_receivers; }

private:
    std::optional<QList<std::shared_ptr<const ZEBPasteboardItem>>> m_items;
    QList<std::shared_ptr<ZEBFilePromiseReceiver>> m_receivers;
};

// What importable material a pasteboard holds, judged without reading files.
struct GLPImportablePasteboardInfo
{
    bool hasPromiseFiles = false;
    bool hasPromiseImageFiles = false;
    bool hasPromiseVideoFiles = false;
    bool hasImageFiles = false;
    bool hasImageData = false;
    bool hasVideoFiles = false;
    bool hasFolders = false;
    bool hasStrings = false;

    // Anything but text.
    bool hasTraditionalImportableContent() const
    {
        return hasPromiseFiles || hasPromiseImageFiles || hasPromiseVideoFiles || hasImageFiles || hasImageData
            || hasVideoFiles || hasFolders;
    }
    bool operator==(const GLPImportablePasteboardInfo &) const = default;
};

namespace ZEBPasteboardImport {

// None for a pasteboard without items.
std::optional<GLPImportablePasteboardInfo> importableDataProfile(const ZEBPasteboard &pasteboard);

using Progress = std::function<void(int processed, int total)>;
using IsCancelled = std::function<bool()>;
// Image files, video files, the scratch folder that now belongs to the caller
// (none when nothing was imported) and a text that is always none.
using Completion = std::function<void(const QList<QUrl> &images, const QList<QUrl> &videos,
                                      const std::optional<QUrl> &folder, const std::optional<QString> &text)>;

// Turns what the pasteboard holds into image and video files: promised files
// are received into a new scratch folder, files and folders given by file URL
// are taken where they lie, image data is written as PNG files. The
// completion runs at most once: before this returns when the result is known
// at once, else later on the main queue. A cancelled import may end without
// it. The pasteboard is not kept alive by the import.
void loadImportableFiles(const std::shared_ptr<ZEBPasteboard> &pasteboard, Progress progress, IsCancelled isCancelled,
                         Completion completion);

// Writes the image data of each item as <UUID>.png into a new scratch folder
// "imgdatapb-<seconds since 2001>.noindex", on the library's background
// queue. Progress and the completion (files, folder; both none without
// files) run on the main queue; cancelled, it ends without completion.
void loadImportableImageData(const std::shared_ptr<ZEBPasteboard> &pasteboard, Progress progress, IsCancelled isCancelled,
                             std::function<void(const std::optional<QList<QUrl>> &, const std::optional<QUrl> &)> completion);

// How long a promise import waits for files that were announced but never
// delivered before it finishes with what it has.
constexpr double PromiseDeliveryTimeoutSeconds = 60;

} // namespace ZEBPasteboardImport
