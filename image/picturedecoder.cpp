#include "image/picturedecoder.h"

#include <cstring>
#include <memory>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include "image/faultahead.h"
#include "image/imagelimits.h"
#include "image/jpegdecoder.h"
#include "image/pictureheader.h"
#include "image/pixelbuffer.h"

namespace {
// Below this a helper thread would cost more than it saves.
const size_t faultAheadFrom = size_t(16) << 20;
}  // namespace

PictureDecoder::PictureDecoder(const wxString& path, const std::atomic<bool>* cancel)
    : path(path), width(0), height(0), bytesPerPixel(3), failure(PictureFailure::NoFailure),
      cancelled(false), cancel(cancel), pixels(nullptr) {}

PictureDecoder::~PictureDecoder() {
    PixelBuffer::release(pixels, byteCount());
}

bool PictureDecoder::decode() {
    return run(true);
}

bool PictureDecoder::check() {
    return run(false);
}

unsigned char* PictureDecoder::takePixels() {
    unsigned char* taken = pixels;
    pixels = nullptr;
    return taken;
}

wxString PictureDecoder::checkFile(const wxString& path, const std::atomic<bool>* cancel) {
    PictureDecoder decoder(path, cancel);
    return decoder.check() ? wxString() : decoder.failureReason;
}

bool PictureDecoder::isPowerOfTwo(long long side) {
    return side > 0 && (side & (side - 1)) == 0;
}

bool PictureDecoder::fail(PictureFailure kind, const wxString& reason) {
    failure = kind;
    failureReason = reason;
    PixelBuffer::release(pixels, byteCount());
    pixels = nullptr;
    return false;
}

bool PictureDecoder::acceptSides(long long w, long long h, int bytes) {
    if (w <= 0 || h <= 0)
        return fail(PictureFailure::Broken, "not a decodable image");
    const wxString bound = ImageLimits::check(w, h, bytes);
    if (!bound.empty())
        return fail(PictureFailure::OverBounds, bound);
    if (!isPowerOfTwo(w) || !isPowerOfTwo(h))
        return fail(PictureFailure::NotPowerOfTwo,
                    wxString::Format("sides not powers of two (%lld x %lld)", w, h));
    return true;
}

bool PictureDecoder::readStart(PictureHeader& header) {
    // Looked at first: opening a file that is not there would log the toolkit's complaint.
    if (!wxFileExists(path))
        return fail(PictureFailure::Missing, "no such file");
    if (wxFileName::GetSize(path) == 0)
        return fail(PictureFailure::Broken, "empty file");
    header = PictureHeader::read(path);
    return true;
}

bool PictureDecoder::run(bool keep) {
    PictureHeader header;
    if (!readStart(header))
        return false;
    if (header.format == PictureHeader::Jpeg)
        return decodeJpeg(keep);
    return decodeWithToolkit(header, keep);
}

bool PictureDecoder::readSides() {
    PictureHeader header;
    if (!readStart(header))
        return false;
    if (header.format != PictureHeader::Jpeg)
        return fail(PictureFailure::Unsupported, "not a JPEG: only a decode tells the pixels");
    JpegDecoder jpeg(path, cancel);
    return readJpegSides(jpeg);
}

bool PictureDecoder::readJpegSides(JpegDecoder& jpeg) {
    if (!jpeg.readHeader())
        return fail(jpeg.failure, jpeg.failureReason);
    // Four bytes per pixel, the fourth 255: OpenGL implementations keep textures as RGBA,
    // and llvmpipe takes such rows in a plain copy where RGB rows are converted (measured:
    // 30 instead of 40 ms for 4096 x 2048, on the way to the first globe).
    bytesPerPixel = 4;
    if (!acceptSides(jpeg.width, jpeg.height, bytesPerPixel))
        return false;
    width = jpeg.width;
    height = jpeg.height;
    return true;
}

bool PictureDecoder::decodeJpeg(bool keep) {
    JpegDecoder jpeg(path, cancel);
    if (!readJpegSides(jpeg))
        return false;
    if (keep) {
        pixels = PixelBuffer::allocate(byteCount());
        if (!pixels)
            return fail(PictureFailure::NoMemory,
                        wxString::Format("no memory for %d x %d pixels", width, height));
    }
    // The kernel's page faults for a fresh buffer cost as much as a third of the decode
    // here; a helper takes them just ahead of the rows being decoded.
    std::unique_ptr<FaultAhead> ahead;
    if (pixels && byteCount() >= faultAheadFrom)
        ahead.reset(new FaultAhead(pixels, byteCount()));
    const bool ok = jpeg.decode(pixels, bytesPerPixel, ahead.get());
    ahead.reset();
    if (!ok) {
        cancelled = jpeg.cancelled;
        return fail(jpeg.failure, jpeg.failureReason);
    }
    return true;
}

bool PictureDecoder::decodeWithToolkit(const PictureHeader& header, bool keep) {
    // The toolkit would allocate whatever a header declares: the sides are checked first,
    // as for the alpha-carrying worst case of 4 bytes per pixel.
    if (header.sidesKnown) {
        if (!acceptSides(header.width, header.height, 4))
            return false;
    } else {
        const unsigned long long size = wxFileName::GetSize(path).GetValue();
        if (size > ImageLimits::memoryBudget())
            return fail(PictureFailure::OverBounds,
                        wxString::Format("a file of %llu bytes whose sides cannot be read first "
                                         "exceeds the memory budget of %llu bytes",
                                         size, ImageLimits::memoryBudget()));
    }

    wxImage image;
    {
        wxLogNull quiet;  // the handlers' complaints; the reason travels in failureReason
        image.LoadFile(path, wxBITMAP_TYPE_ANY, -1);
    }
    if (!image.IsOk() || image.GetWidth() == 0 || image.GetHeight() == 0)
        return fail(PictureFailure::Broken, "not a decodable image");
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    bytesPerPixel = alpha ? 4 : 3;
    if (!acceptSides(image.GetWidth(), image.GetHeight(), bytesPerPixel))
        return false;
    width = image.GetWidth();
    height = image.GetHeight();
    if (!keep)
        return true;

    pixels = PixelBuffer::allocate(byteCount());
    if (!pixels)
        return fail(PictureFailure::NoMemory,
                    wxString::Format("no memory for %d x %d pixels", width, height));
    const unsigned char* rgb = image.GetData();
    const size_t imageRow = size_t(width) * 3;
    const size_t textureRow = size_t(width) * bytesPerPixel;
    // OpenGL's first row is the image's bottom row.
    for (int i = 0; i < height; ++i) {
        const unsigned char* source = rgb + imageRow * size_t(height - 1 - i);
        unsigned char* target = pixels + textureRow * size_t(i);
        if (!alpha) {
            std::memcpy(target, source, imageRow);
            continue;
        }
        const unsigned char* sourceAlpha = alpha + size_t(width) * size_t(height - 1 - i);
        for (int x = 0; x < width; ++x) {
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
            target[3] = sourceAlpha[x];
            source += 3;
            target += 4;
        }
    }
    return true;
}
