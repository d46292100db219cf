#pragma once

class QString;
class ZEBContentType;

// What the media framework (FFmpeg's demuxers) can open.
namespace AVURLAsset {

// True when the type conforms to one of the audiovisual types FFmpeg's
// demuxers name by MIME type or file extension; with moviesOnly, only for
// types that conform to public.movie.
bool canReadUTI(const ZEBContentType &type, bool considerMoviesOnly);
// The same question for the content type of a local file; false when the
// file's type cannot be told.
bool canReadFile(const QString &path, bool considerMoviesOnly);

} // namespace AVURLAsset
