// Tests only: reads a PNG screenshot far enough to tell a drawn page from a blank one.
//
// Handles what the browser writes: 8-bit RGB or RGBA, not interlaced. The pixels are
// inflated and unfiltered, because a filtered one-colour image is not one byte value
// (each row's filter turns it into differences). Anything else is refused with a reason.
// Header only; plain functions.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Brenmoor::Testing {

// The colour flag starts true and is cleared only when a differing pixel is found, so it means
// something only while the error is empty. Width and height may already be set when a later step
// fails.
struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool oneColour = true;
    std::string error;  // empty when the file was read
};

namespace PngDetail {

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more does
// not run into a sign bit. The bytes 00 00 04 00 give 1024.
inline std::uint32_t BigEndian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Picks whichever neighbour lies nearest to left + up - upLeft. With left 10, up 20 and upLeft 5
// the guess is 25, the distances are 15, 5 and 20, and up is returned. Ties go to left, then up;
// another order would decode different pixels.
inline unsigned char Paeth(int left, int up, int upLeft) {
    const int guess = left + up - upLeft;
    const int toLeft = std::abs(guess - left), toUp = std::abs(guess - up),
              toUpLeft = std::abs(guess - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<unsigned char>(left);
    return static_cast<unsigned char>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes each row's filter in place; false on an unknown filter type.
inline bool Unfilter(std::vector<unsigned char>& raw, std::size_t rowBytes, std::uint32_t height,
                     std::size_t pixelBytes) {
    // Each row is stored with one filter byte in front of its pixels.
    const std::size_t stride = rowBytes + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        unsigned char* row = raw.data() + y * stride + 1;
        // Rows are undone from the top, so the row above already holds final values when this one
        // reads it.
        const unsigned char* up = y == 0 ? nullptr : row - stride;
        const int filter = row[-1];
        for (std::size_t x = 0; x < rowBytes; ++x) {
            // The neighbours are the same channel of the pixel to the left, above and above left,
            // and count as 0 outside the image. In RGB, byte 4 looks back to byte 1.
            const int a = x >= pixelBytes ? row[x - pixelBytes] : 0;
            const int b = up ? up[x] : 0;
            const int c = up && x >= pixelBytes ? up[x - pixelBytes] : 0;
            int add = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    add = a;
                    break;
                case 2:
                    add = b;
                    break;
                case 3:
                    add = (a + b) / 2;
                    // The sum is taken as int, so 200 and 100 average to 150 instead of wrapping
                    // first.
                    break;
                case 4:
                    add = Paeth(a, b, c);
                    break;
                default:
                    return false;
            }
            // The addition wraps at 256, as the filter's subtraction did: 250 + 10 gives 4.
            // Writing in place lets the next pixel read this one as its left neighbour.
            row[x] = static_cast<unsigned char>(row[x] + add);
        }
    }
    return true;
}

}  // namespace PngDetail

inline PngImage ReadPng(const std::string& file) {
    using namespace PngDetail;
    PngImage image;
    const auto bytes = reinterpret_cast<const unsigned char*>(file.data());
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(bytes, kSignature, 8) != 0) {
        image.error = "not a PNG file";
        return image;
    }
    std::size_t pixelBytes = 0;
    std::string compressed;
    // A chunk has 12 bytes besides its data: length, type and checksum, 4 each. The condition also
    // keeps the subtraction below from going under zero.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = BigEndian(bytes + at);
        if (length > file.size() - at - 12) {
            image.error = "a chunk runs past the end";
            return image;
        }
        const std::string type = file.substr(at + 4, 4);
        const unsigned char* data = bytes + at + 8;
        if (type == "IHDR" && length == 13) {
            image.width = BigEndian(data);
            image.height = BigEndian(data + 4);
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) {
                image.error = "not 8-bit RGB or RGBA without interlace";
                return image;
            }
            pixelBytes = data[9] == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined in file
            // order before inflating.
            compressed.append(reinterpret_cast<const char*>(data), length);
        }
        at += 12 + std::size_t{length};
    }
    // A pixel size still 0 means no header chunk was accepted. The limits on the sides keep the
    // buffer below to about 1 GiB.
    if (pixelBytes == 0 || image.width == 0 || image.height == 0 || image.width > 16384 ||
        image.height > 16384) {
        image.error = "no usable header";
        return image;
    }
    const std::size_t rowBytes = image.width * pixelBytes;
    std::vector<unsigned char> raw((rowBytes + 1) * image.height);
    // Passed in as the room available and returned as the bytes written, so an image with too few
    // rows is refused too.
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        size != raw.size() || !Unfilter(raw, rowBytes, image.height, pixelBytes)) {
        image.error = "the pixel data is damaged";
        return image;
    }
    const unsigned char* first = raw.data() + 1;
    for (std::uint32_t y = 0; y < image.height && image.oneColour; ++y) {
        const unsigned char* row = raw.data() + y * (rowBytes + 1) + 1;
        // Whole pixels are compared, alpha included, with the image's first one. The break leaves
        // this row; the outer condition then ends the search.
        for (std::size_t x = 0; x < rowBytes; x += pixelBytes)
            if (std::memcmp(row + x, first, pixelBytes) != 0) {
                image.oneColour = false;
                break;
            }
    }
    return image;
}

}  // namespace Brenmoor::Testing
