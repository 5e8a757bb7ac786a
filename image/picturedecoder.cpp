#include "image/picturedecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <wx/debug.h>

#include "image/faultahead.h"
#include "image/imagelimits.h"
#include "image/jpegdecoder.h"
#include "image/pictureheader.h"
#include "image/pixelbuffer.h"

namespace {
// Below this a helper thread would cost more than it saves.
const size_t faultAheadFrom = size_t(16) << 20;

// The decoder's batches of rows into the bands of a BandSink. A batch never spans two bands:
// both hold a power of two of rows, the batch no more than the band.
class BandRows : public JpegDecoder::RowSink {
public:
    BandRows(PictureDecoder::BandSink& sink, int width, int height, int bytesPerPixel,
             int bandHeight)
        : sink(sink), rowBytes(size_t(width) * size_t(bytesPerPixel)), height(height),
          bandHeight(bandHeight), band(nullptr) {}

    bool rowsAt(int first, int count, unsigned char** rows) override {
        if (first % bandHeight == 0 && !(band = sink.bandBuffer()))
            return false;
        // Bottom-up within the band: its top row, decoded first, is its last in memory.
        const int end = first / bandHeight * bandHeight + bandHeight;
        for (int i = 0; i < count; ++i)
            rows[i] = band + rowBytes * size_t(end - 1 - (first + i));
        return true;
    }

    bool rowsDone(int first, int count) override {
        const int end = first + count;
        return end % bandHeight != 0 || sink.bandDone(band, height - end, bandHeight);
    }

private:
    PictureDecoder::BandSink& sink;
    const size_t rowBytes;
    const int height;
    const int bandHeight;
    unsigned char* band;  // the sink's, for the band under way
};
}  // namespace

PictureDecoder::PictureDecoder(const wxString& path, const std::atomic<bool>* cancel)
    : path(path), width(0), height(0), bytesPerPixel(4), failure(PictureFailure::NoFailure),
      cancelled(false), cancel(cancel), file(nullptr), pixels(nullptr) {}

PictureDecoder::~PictureDecoder() {
    PixelBuffer::release(pixels, byteCount());
    if (file)
        std::fclose(file);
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

bool PictureDecoder::open() {
    // Without blocking: a FIFO put at the path must not hold the thread.
    const int descriptor = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0 && (errno == ENOENT || errno == ENOTDIR))
        return fail(PictureFailure::Missing, "no such file");
    if (descriptor < 0)
        return fail(PictureFailure::Unreadable, "cannot be opened");
    identity = FileIdentity::ofDescriptor(descriptor);
    // A folder, a FIFO or a device is no picture file.
    if (!identity.known()) {
        ::close(descriptor);
        return fail(PictureFailure::Missing, "no such file");
    }
    file = fdopen(descriptor, "rb");
    if (!file) {
        ::close(descriptor);
        return fail(PictureFailure::Unreadable, "cannot be opened");
    }
    if (identity.size() == 0)
        return fail(PictureFailure::Broken, "empty file");
    unsigned char start[12] = {};
    const PictureHeader header = PictureHeader::parse(start, std::fread(start, 1, sizeof start, file));
    if (header.format == PictureHeader::Unknown)
        return fail(PictureFailure::Broken, "not a decodable image");
    // Intact, but the program takes JPEG alone: other decoders could not be stopped at a
    // close, nor kept within the bounds that the JPEG decoder keeps.
    if (header.format != PictureHeader::Jpeg)
        return fail(PictureFailure::Unsupported,
                    wxString("it is a ") + PictureHeader::nameOf(header.format) +
                        " picture; only JPEG pictures are supported");
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return fail(PictureFailure::Unreadable, "cannot be read");
    return true;
}

bool PictureDecoder::readSides() {
    if (!open())
        return false;
    JpegDecoder jpeg(file, cancel);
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

bool PictureDecoder::run(bool keep) {
    if (!open())
        return false;
    JpegDecoder jpeg(file, cancel);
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
    return finish(jpeg, ok);
}

bool PictureDecoder::decodeBands(int bandRows, BandSink& sink) {
    wxASSERT_MSG(isPowerOfTwo(bandRows), "decodeBands takes a power of two of rows per band");
    if (!isPowerOfTwo(bandRows))
        return stopped();
    if (!open())
        return false;
    JpegDecoder jpeg(file, cancel);
    if (!readJpegSides(jpeg))
        return false;
    if (!sink.begin(width, height, bytesPerPixel))
        return stopped();
    const int bandHeight = std::min(bandRows, height);
    BandRows bands(sink, width, height, bytesPerPixel, bandHeight);
    return finish(jpeg, jpeg.decode(bytesPerPixel, bands,
                                    std::min(JpegDecoder::defaultBatchRows, bandHeight)));
}

bool PictureDecoder::stopped() {
    cancelled = true;
    return fail(PictureFailure::Cancelled, "stopped");
}

bool PictureDecoder::finish(const JpegDecoder& jpeg, bool decoded) {
    if (decoded)
        return true;
    cancelled = jpeg.cancelled;
    return fail(jpeg.failure, jpeg.failureReason);
}
