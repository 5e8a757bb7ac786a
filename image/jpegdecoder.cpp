#include "image/jpegdecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "image/faultahead.h"
#include "image/imagelimits.h"

namespace {
// The rows of a whole picture in one buffer, bottom-up; without a buffer the rows of one
// batch go to scratch memory and are dropped.
class WholePicture : public JpegDecoder::RowSink {
public:
    WholePicture(unsigned char* pixels, int width, int height, int bytesPerPixel, int batchRows,
                 FaultAhead* ahead)
        : pixels(pixels), rowBytes(size_t(width) * size_t(bytesPerPixel)), height(height),
          ahead(ahead), scratch(pixels ? 0 : rowBytes * size_t(batchRows)) {}

    bool rowsAt(int first, int count, unsigned char** rows) override {
        // The batch's rows lie below the earlier ones: its lowest is the last of them.
        if (pixels && ahead)
            ahead->reach(rowBytes * size_t(height - first - count));
        for (int i = 0; i < count; ++i)
            rows[i] = pixels ? pixels + rowBytes * size_t(height - 1 - (first + i))
                             : scratch.data() + rowBytes * size_t(i);
        return true;
    }
    bool rowsDone(int, int) override { return true; }

private:
    unsigned char* const pixels;
    const size_t rowBytes;
    const int height;
    FaultAhead* const ahead;
    std::vector<unsigned char> scratch;
};
}  // namespace

// Error handling follows libjpeg's own pattern: its callbacks leave by longjmp to the
// setjmp in the operation that called into the library, with no C++ object in between.
struct JpegDecoder::State {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf failure;
    JpegDecoder* owner;
    FILE* file = nullptr;
    bool ownsFile = false;
    bool created = false;
    bool started = false;

    static State* of(j_common_ptr info) { return static_cast<State*>(info->client_data); }

    static wxString message(j_common_ptr info) {
        char text[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, text);
        return wxString::FromUTF8(text);
    }

    // The reason is stored in a statement of its own: the jump must not leave a
    // string temporary behind.
    [[noreturn]] static void leave(j_common_ptr info) { std::longjmp(of(info)->failure, 1); }

    // The library's own limits (its working memory within the budget, which it cannot
    // exceed without a backing store; its largest side) say nothing against the file.
    [[noreturn]] static void onError(j_common_ptr info) {
        const int code = info->err->msg_code;
        const bool limit = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ||
                           code == JERR_IMAGE_TOO_BIG || code == JERR_WIDTH_OVERFLOW;
        of(info)->owner->fail(limit ? PictureFailure::OverBounds : PictureFailure::Broken,
                              message(info));
        leave(info);
    }

    // Level -1 is a warning: corrupt or missing data, which libjpeg would paper over.
    // Higher levels are trace messages, off by default.
    static void onMessage(j_common_ptr info, int level) {
        if (level >= 0)
            return;
        of(info)->owner->fail(PictureFailure::Broken, message(info));
        leave(info);
    }

    static void onProgress(j_common_ptr info) {
        JpegDecoder* owner = of(info)->owner;
        if (owner->cancel && owner->cancel->load(std::memory_order_acquire)) {
            owner->cancelled = true;
            owner->fail(PictureFailure::Cancelled, "cancelled");
            leave(info);
        }
    }
};

JpegDecoder::JpegDecoder(const wxString& path, const std::atomic<bool>* cancel)
    : JpegDecoder(std::fopen(path.fn_str(), "rb"), cancel) {
    state->ownsFile = true;
}

JpegDecoder::JpegDecoder(FILE* file, const std::atomic<bool>* cancel)
    : width(0), height(0), failure(PictureFailure::NoFailure), cancelled(false), state(new State),
      cancel(cancel), rows(0) {
    state->owner = this;
    state->file = file;
}

JpegDecoder::~JpegDecoder() {
    if (state->created)
        jpeg_destroy_decompress(&state->info);
    if (state->file && state->ownsFile)
        std::fclose(state->file);
    delete state;
}

bool JpegDecoder::fail(PictureFailure kind, const wxString& reason) {
    failure = kind;
    failureReason = reason;
    return false;
}

bool JpegDecoder::readHeader() {
    if (!state->file)
        return fail(PictureFailure::Unreadable, "cannot be opened");
    State* s = state;
    jpeg_decompress_struct& info = s->info;
    info.err = jpeg_std_error(&s->errors);
    s->errors.error_exit = &State::onError;
    s->errors.emit_message = &State::onMessage;
    if (setjmp(s->failure))
        return false;
    jpeg_create_decompress(&info);
    s->created = true;
    info.client_data = s;
    // libjpeg's own working memory (a progressive file's coefficients, above all) within
    // the same budget; past it the library fails, since it has no backing store.
    info.mem->max_memory_to_use = long(ImageLimits::memoryBudget());
    s->progress.progress_monitor = &State::onProgress;
    info.progress = &s->progress;
    jpeg_stdio_src(&info, s->file);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return fail(PictureFailure::Broken, "the file holds no image");
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        return fail(PictureFailure::Unsupported, "CMYK JPEG pictures are not supported");
    default:
        return fail(PictureFailure::Unsupported, "the JPEG colour space is unknown");
    }
    width = int(info.image_width);
    height = int(info.image_height);
    return true;
}

bool JpegDecoder::decode(unsigned char* pixels, int bytesPerPixel, FaultAhead* ahead) {
    WholePicture whole(pixels, width, height, bytesPerPixel, defaultBatchRows, ahead);
    return decode(bytesPerPixel, whole, defaultBatchRows);
}

bool JpegDecoder::decode(int bytesPerPixel, RowSink& sink, int batchRows) {
    if (!state->created)
        return fail(PictureFailure::Broken, "the header was not read");
    std::vector<unsigned char*> targets(size_t(std::max(1, batchRows)));
    return decodeRows(bytesPerPixel, sink, targets.data(), unsigned(targets.size()));
}

// No C++ object lives here: libjpeg's longjmp would pass over its destructor. A cancel waits
// at most one batch of rows.
bool JpegDecoder::decodeRows(int bytesPerPixel, RowSink& sink, unsigned char** targets,
                             unsigned batchRows) {
    State* s = state;
    jpeg_decompress_struct& info = s->info;
    if (setjmp(s->failure))
        return false;
    info.out_color_space = bytesPerPixel == 4 ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_start_decompress(&info);
    s->started = true;
    while (info.output_scanline < info.output_height) {
        State::onProgress(reinterpret_cast<j_common_ptr>(&info));
        const unsigned first = info.output_scanline;
        const unsigned count = std::min(batchRows, info.output_height - first);
        if (!sink.rowsAt(int(first), int(count), targets))
            return stopped();
        for (unsigned done = 0; done < count;) {
            const unsigned read = jpeg_read_scanlines(&info, targets + done, count - done);
            if (read == 0)  // a suspending source; ours never suspends
                return fail(PictureFailure::Broken, "the decoder stopped short");
            done += read;
        }
        rows.store(int(info.output_scanline), std::memory_order_release);
        if (!sink.rowsDone(int(first), int(count)))
            return stopped();
    }
    // Reads on to the end of the file, so that a cut after the last row still counts.
    jpeg_finish_decompress(&info);
    return true;
}

bool JpegDecoder::stopped() {
    cancelled = true;
    return fail(PictureFailure::Cancelled, "stopped");
}
