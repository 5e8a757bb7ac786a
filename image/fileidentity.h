#pragma once

#include <wx/string.h>

struct stat;

// Which regular file a path or a descriptor named when it was looked at: its device and
// inode, and its size and modification time. Two identities are equal for the same file,
// unchanged as far as the file system tells; an unknown one (no regular file there) equals
// none, not even another unknown one. So a cache can tell whether the file at a path is
// still the one it decoded. A plain value; any thread.
class FileIdentity {
public:
    FileIdentity() = default;

    // The file open as `descriptor`.
    static FileIdentity ofDescriptor(int descriptor);
    // The file that `path` names now, following links.
    static FileIdentity ofPath(const wxString& path);

    bool known() const { return isKnown; }
    long long size() const { return bytes; }

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }

private:
    static FileIdentity from(const struct stat& status);

    bool isKnown = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long bytes = 0;
    long long modifiedSeconds = 0;
    long long modifiedNanoseconds = 0;
};
