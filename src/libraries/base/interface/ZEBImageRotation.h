#pragma once

namespace NSImage {
// A quarter turn of a whole image (or of the area a rectangle lies in).
enum class ImageRotation { clockwise, counterClockwise };
} // namespace NSImage
