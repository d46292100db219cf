// Feeds arbitrary bytes to the movie metadata walker as the contents of a
// movie box. It must never read outside them nor loop for ever.

#include "libraries/base/media/ZEBQuickTimeMetadata.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto movie = ZEBQuickTimeMetadata::parseMovieBox(bytes);
    qsizetype count = movie.items.size();
    for (const auto &track : movie.tracks)
        count += track.items.size();
    return count < 0 ? 1 : 0;
}
