#include "scene/picturestatus.h"

#include "download/fileinformation.h"

PictureStatus::PictureStatus(Kind kind, long long downloaded, long long total,
                             const wxString& reason)
    : kind(kind), downloaded(downloaded), total(total), reason(reason) {}

PictureStatus PictureStatus::of(const FileInformation& file) {
    const FileInformation::Failure failure = file.failure();
    if (failure.kind == FileInformation::FailureKind::download)
        return PictureStatus(downloadFailed, 0, 0, failure.reason);
    if (failure.kind == FileInformation::FailureKind::cachedPicture)
        return PictureStatus(unusable, 0, 0, failure.reason);
    if (file.waiting.load(std::memory_order_acquire))
        return PictureStatus(waiting);
    if (file.downloading.load(std::memory_order_acquire))
        return PictureStatus(downloading, file.downloadedBytes.load(std::memory_order_relaxed),
                             file.totalBytes.load(std::memory_order_relaxed));
    return PictureStatus();
}
