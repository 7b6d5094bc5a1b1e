#pragma once

#include <functional>

class QImage;
class QIODevice;

namespace Lumo {

// Writes a report image as PNG at about the cost of its pixels: Qt's own PNG
// writer takes seconds for a long night's timeline, whatever quality it is
// given. An opaque image is written as RGB, every row with the one filter
// that suits a report's long stretches of rows alike ("up"), compressed
// lightly by zlib in bands of rows side by side, one stream as PNG wants it;
// an image with transparency keeps its alpha (RGBA). Either decodes to the
// very pixels it was made from.
class PngEncoder final
{
public:
    enum Result {
        Written,
        // Wider or taller than largestSide.
        TooLarge,
        // The device refused a write (a stop asked of the thread that
        // writes, for one), or stopped() said so: nothing more is written.
        Stopped,
        // A null image, or zlib could not go on.
        Failed,
    };

    // libpng, which most programs read PNG with, refuses a longer side by
    // default.
    static constexpr int largestSide = 1000000;

    // stopped is asked now and then while the rows are compressed, from
    // more than one thread.
    static Result encode(const QImage &image, QIODevice *device,
                         const std::function<bool()> &stopped = {});
};

} // namespace Lumo
