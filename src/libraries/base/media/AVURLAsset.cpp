/*
 * Tells whether a content type or file is one that FFmpeg's demuxers handle. canReadFile() works
 * out the type and passes it to canReadUTI(), which checks it against a list that is built on
 * first use and shared by later calls.
 */
#include "libraries/base/media/AVURLAsset.h"

#include "libraries/base/media/ZEBContentType.h"

#include <QMimeDatabase>

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The audiovisual types of the demuxers, made once.
const std::vector<ZEBContentType> &readableTypes()
{
    // A function-local static is initialised once, even when several threads arrive together, and
    // the list does not change afterwards.
    static const std::vector<ZEBContentType> types = [] {
        QStringList mimeNames;
        QMimeDatabase database;
        void *state = nullptr;
        while (const AVInputFormat *format = av_demuxer_iterate(&state)) {
            if (format->mime_type) {
                for (const QString &name : QString::fromLatin1(format->mime_type).split(QLatin1Char(','), Qt::SkipEmptyParts))
                    mimeNames << name.trimmed();
            }
            if (format->extensions) {
                for (const QString &extension : QString::fromLatin1(format->extensions).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    // Matches a made-up file name such as "x.mp4" by its pattern alone, so no file
                    // is needed. One extension can yield several MIME types.
                    for (const QMimeType &mime : database.mimeTypesForFileName(QStringLiteral("x.") + extension.trimmed()))
                        mimeNames << mime.name();
                }
            }
        }
        // Several demuxers can name the same type, so duplicates go before the lookups.
        mimeNames.removeDuplicates();
        std::vector<ZEBContentType> result;
        const ZEBContentType audiovisual = *ZEBContentType::fromIdentifier(QStringLiteral("public.audiovisual-content"));
        for (const QString &name : mimeNames) {
            // Demuxers also read pictures, playlists and raw data; only
            // audiovisual files count.
            const auto type = ZEBContentType::fromIdentifier(name);
            if (type && type->conformsTo(audiovisual))
                result.push_back(*type);
        }
        return result;
    }();
    return types;
}

} // namespace

bool AVURLAsset::canReadUTI(const ZEBContentType &type, bool considerMoviesOnly)
{
    // Tested first, so that a type which is no movie is turned down without building the list.
    if (considerMoviesOnly && !type.conformsTo(ZEBContentType::movie()))
        return false;
    for (const ZEBContentType &readable : readableTypes()) {
        // The type may be more specific than the listed one, but a more general type does not
        // match.
        if (type.conformsTo(readable))
            return true;
    }
    return false;
}

bool AVURLAsset::canReadFile(const QString &path, bool considerMoviesOnly)
{
    const auto type = ZEBContentType::ofFile(path);
    return type && canReadUTI(*type, considerMoviesOnly);
}
