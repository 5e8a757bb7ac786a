// Fetches one URL through DownloadManager into a directory and prints the transfer's
// throughput and the process's peak resident memory, for scripts/bench-download.
//   download_bench URL DIRECTORY
// URL is split at its last "/" into the record's base URL and file name.
#include <cstdio>

#include <sys/resource.h>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "download/downloadmanager.h"
#include "download/fileinformation.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s URL DIRECTORY\n", argv[0]);
        return 2;
    }
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);  // errors only: the "Downloading" line would clutter the figures

    const wxString url = wxString::FromUTF8(argv[1]);
    wxString directory = wxString::FromUTF8(argv[2]);
    if (!directory.EndsWith("/"))
        directory += "/";
    const size_t slash = url.rfind('/');
    FileInformation file(url.substr(slash + 1), url.substr(0, slash + 1), directory);

    DownloadManager manager;
    // The benchmark's bodies are generated, not pictures: the transfer alone is measured.
    manager.setBodyCheck({});
    wxStopWatch watch;
    manager.add(&file);
    // Bounded: ten minutes is far beyond any body the benchmark fetches.
    while (file.downloading.load(std::memory_order_acquire) && watch.Time() < 600000) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        wxMilliSleep(1);
    }
    const double seconds = watch.TimeInMicro().ToDouble() / 1e6;
    if (file.downloading.load() || file.failed.load()) {
        fprintf(stderr, "download failed\n");
        return 1;
    }
    const double bytes = wxFileName::GetSize(file.localPath()).ToDouble();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // bytes, seconds, MB/s, peak RSS in KiB
    printf("%.0f %.6f %.1f %ld\n", bytes, seconds, bytes / seconds / 1e6, usage.ru_maxrss);
    return 0;
}
