/*
 * Both public lookups hand a successful stat result to from(), so a failed call and a path that is
 * no regular file end alike, as an unknown identity with no error reported.
 */
#include "image/fileidentity.h"

#include <sys/stat.h>

FileIdentity FileIdentity::from(const struct stat& status) {
    FileIdentity identity;
    if (!S_ISREG(status.st_mode))
        return identity;
    identity.isKnown = true;
    identity.device = (unsigned long long)status.st_dev;
    identity.inode = (unsigned long long)status.st_ino;
    identity.bytes = (long long)status.st_size;
    // With whole seconds alone, a same-size rewrite within one second would look unchanged.
    identity.modifiedSeconds = (long long)status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = (long long)status.st_mtim.tv_nsec;
    return identity;
}

FileIdentity FileIdentity::ofDescriptor(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 ? from(status) : FileIdentity();
}

FileIdentity FileIdentity::ofPath(const wxString& path) {
    struct stat status;
    return stat(path.fn_str(), &status) == 0 ? from(status) : FileIdentity();
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    // Unknown identities hold equal zeros, so without the isKnown tests two of them would match.
    return isKnown && other.isKnown && device == other.device && inode == other.inode &&
           bytes == other.bytes && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}
