/*
 * Turns the atomic state of a picture's file record into a plain value that a window can show.
 * statusOf() picks the one state that counts, and of() adds the file name and the host cut from
 * the base URL.
 */
#include "scene/picturestatus.h"

#include "download/fileinformation.h"

PictureStatus::PictureStatus(Kind kind, long long downloaded, long long total,
                             const wxString& reason)
    : kind(kind), downloaded(downloaded), total(total), reason(reason) {}

wxString PictureStatus::hostOf(const wxString& baseUrl) {
    const size_t scheme = baseUrl.find("://");
    if (scheme == wxString::npos)
        return wxString();
    const wxString rest = baseUrl.Mid(scheme + 3);
    // With nothing after the host, find_first_of() gives npos and Left() keeps the whole rest.
    const wxString authority = rest.Left(rest.find_first_of("/?#"));
    // A user name never reaches the window (the command line refuses one anyway).
    return authority.AfterLast('@');
}

PictureStatus PictureStatus::of(const FileInformation& file) {
    PictureStatus status = statusOf(file);
    status.file = file.fileName;
    status.host = hostOf(file.baseUrl);
    return status;
}

PictureStatus PictureStatus::statusOf(const FileInformation& file) {
    const FileInformation::Failure failure = file.failure();
    if (failure.kind == FileInformation::FailureKind::download)
        return PictureStatus(downloadFailed, 0, 0, failure.reason);
    if (failure.kind == FileInformation::FailureKind::cachedPicture)
        return PictureStatus(unusable, 0, 0, failure.reason);
    if (file.waiting.load(std::memory_order_acquire))
        return PictureStatus(waiting);
    // The two counts are loaded separately and relaxed: they are progress figures, and need not
    // belong to the same instant.
    if (file.downloading.load(std::memory_order_acquire))
        return PictureStatus(downloading, file.downloadedBytes.load(std::memory_order_relaxed),
                             file.totalBytes.load(std::memory_order_relaxed));
    return PictureStatus();
}
