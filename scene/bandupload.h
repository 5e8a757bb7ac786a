#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "image/picturedecoder.h"
#include "image/picturefailure.h"

class UploadContext;

// Where a large picture's decode puts its rows: a thread of its own, with the upload context
// current there, makes the texture's storage (with room for every level) as soon as the
// sides are known, then sends each band of rows into the base level as it comes, with the
// rows of the levels below that the band completes (MipStream), and at the end the smallest
// levels. The decoder meanwhile fills the next bands: a few buffers of bandRows rows go back
// and forth, never more than maxBufferBytes, so that no whole copy of the picture is held.
// Made, fed and finished on the decoding thread; the upload thread is its own.
class BandUpload : public PictureDecoder::BandSink {
public:
    static constexpr int bandRows = 64;
    static constexpr size_t maxBufferBytes = size_t(32) << 20;

    // `cancel` (not owned; may be null) also ends a wait for a free buffer.
    BandUpload(UploadContext& context, const std::atomic<bool>* cancel);
    // Gives up whatever was not finished (the storage deleted).
    ~BandUpload() override;

    BandUpload(const BandUpload&) = delete;
    BandUpload& operator=(const BandUpload&) = delete;

    bool begin(int width, int height, int bytesPerPixel) override;
    unsigned char* bandBuffer() override;
    bool bandDone(unsigned char* band, int firstRow, int rows) override;

    // After the decode. When it `decoded` the whole picture: waits for the last rows and the
    // smallest levels (made unless `cancel` is raised meanwhile), switches the texture to
    // trilinear filtering and returns its name; otherwise, or when the upload failed, the
    // storage is deleted and 0 returned. Either way the context is let go of.
    unsigned finish(bool decoded, const std::atomic<bool>* cancel);

    // The upload itself failed (OpenGL refused the storage, no memory): why.
    bool failed() const;
    PictureFailure failure = PictureFailure::NoFailure;
    wxString failureReason;

private:
    struct Band {
        unsigned char* pixels;
        int firstRow;
        int rows;
    };

    void run();
    // On the upload thread: the storage and every level's name; false when refused.
    bool makeStorage();
    void sendBand(const Band& band, class MipStream& stream);
    void fail(PictureFailure kind, const wxString& reason);  // under `lock`

    UploadContext& context;
    const std::atomic<bool>* cancel;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    size_t bandBytes = 0;
    size_t maxBuffers = 0;
    unsigned name = 0;  // the upload thread's until it has ended

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Band> queued;            // decoded, waiting to go in
    std::vector<unsigned char*> spare;  // sent, ready for the next rows
    std::vector<unsigned char*> all;    // every buffer made
    bool ending = false;                // no more bands: finish() was called
    bool keep = false;                  // with ending: the picture is whole
    const std::atomic<bool>* tailCancel = nullptr;  // with ending
    bool hasFailed = false;
    std::thread thread;
};
