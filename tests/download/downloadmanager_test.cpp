/*
 * Drives the download queue against a loopback server and a scratch cache. add starts a record at
 * once if the worker is free and queues it otherwise; the worker fills a temporary file, and its
 * end event, handled when the test pumps, turns that into the final file or a failure. A queued
 * record needs a later startNextDownload, which the test calls as the update thread's tick would.
 * The outcome is published before the record's downloading flag falls, so tests wait for that flag
 * first. The manager is shut down before it is deleted, and the records outlive it.
 */
#include "download/downloadmanager.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/stopwatch.h>

#include "download/curldownloadthread.h"
#include "download/curlevents.h"
#include "download/fileinformation.h"
#include "support/pump.h"
#include "support/scratchdirectory.h"
#include "support/testfiles.h"
#include "support/testlog.h"
#include "support/testserver.h"

namespace {
// What another viewer on the same cache does to a temporary file: it holds the lock while
// it writes, then renames the file, removes it, or simply ends.
class OtherViewer {
public:
    // A flock lock belongs to the open file, not to the process, so this descriptor conflicts with
    // one the manager opens on the same path, although both are in this program.
    explicit OtherViewer(const wxString& tmpPath) : path(tmpPath) {
        fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        EXPECT_GE(fd, 0);
        // Does not block: if the lock were already held, the test should fail here and not hang.
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(write(fd, "partial", 7), 7);
    }
    ~OtherViewer() { end(); }
    // Closing the descriptor releases the lock, as the end of a process would. Setting fd to -1
    // lets the destructor call this again without closing a number that may by then belong to
    // another file.
    void end() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    const wxString path;
    int fd;
};

// A manager as the program has it, with the stall limit cut to a second, and a scratch
// cache; the test thread plays both the update thread and the GUI thread.
class DownloadManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        clearProxyEnvironment();
        // The handler list is global to the process, so the JPEG handler is added just if no
        // earlier test did. Without it no picture could be decoded, and the picture check would
        // refuse good bodies.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
            wxImage::AddHandler(new wxJPEGHandler);
        server = new TestServer;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server->running());
        manager = new DownloadManager;
        manager->setTransferLimits(2000, 1);
    }
    void TearDown() override {
        // Ends a transfer that may still run, so that no worker is left using the manager. The
        // shutdown test has already made this call on its manager, so a second one must do no
        // harm.
        manager->shutdown();
        delete manager;
    }

    // A record for server path `route` (ending in "/") and file `name`, cached in the
    // scratch directory's `subdirectory`.
    FileInformation* record(const wxString& route, const wxString& name,
                            const wxString& subdirectory = "cache/") {
        // The manager works with bare pointers to the records. Keeping each one in a unique_ptr
        // means that it stays at its address when this vector grows.
        records.emplace_back(new FileInformation(name, server->url(route), dir.path + subdirectory));
        return records.back().get();
    }

    // Handles events but does not tick. It therefore suits a record that is already running; for
    // one that is merely queued the flag is down already, and the wait would end at once without a
    // download.
    bool finish(FileInformation* file, long timeoutMs = 15000) {
        return pumpUntil([&] { return !file->downloading.load(std::memory_order_acquire); },
                         timeoutMs);
    }

    // Ticks as the update thread does, faster, until no record is queued or running.
    bool tickUntilIdle(long timeoutMs = 20000) {
        // The tick comes before the look at the records, since a queued record starts in no other
        // way here. A record counts as busy while it runs or stands in the queue; between the two
        // looks no events are handled, so it cannot slip from one state to the other unseen.
        return pumpUntil(
            [&] {
                manager->startNextDownload();
                for (const auto& r : records)
                    if (r->downloading.load() || manager->queue->Find(r.get()))
                        return false;
                return true;
            },
            timeoutMs);
    }

    std::vector<wxString> downloadingLines() { return capture.log().texts(wxLOG_Message); }

    // The manager's own error lines (the toolkit's file functions may add theirs).
    std::vector<wxString> failureLines() {
        std::vector<wxString> lines;
        for (const wxString& text : capture.log().texts(wxLOG_Error))
            if (text.StartsWith("Download of "))
                lines.push_back(text);
        return lines;
    }

    static TestServer* server;
    ScratchDirectory dir;
    ScopedCapturingLog capture;
    DownloadManager* manager = nullptr;
    std::vector<std::unique_ptr<FileInformation>> records;
};
TestServer* DownloadManagerTest::server = nullptr;
}  // namespace

TEST_F(DownloadManagerTest, ASuccessfulTransferLeavesExactlyTheBodyAtTheFinalPath) {
    struct Case {
        const char* name;
        const char* route;
        size_t size;  // 0: the JPEG
    };
    // The generated body has to come last: switching the picture check off lasts for the rest of
    // the test, and the JPEG cases should pass with it on. 299 is the highest status that still
    // counts as success.
    const Case cases[] = {
        {"jpeg under 200", "/status/200/", 0},
        {"jpeg under 299", "/status/299/", 0},
        {"generated 12 MiB", "/large/12582912/", 12582912},
    };
    const std::string jpeg = earthJpeg();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases, and the checks below count its lines, so each case
        // starts with an empty one.
        capture.log().clear();
        // A generated body is no picture; the picture check has tests of its own.
        if (c.size)
            manager->setBodyCheck({});
        // Missing parents are created; a per cent sign reaches the log literally.
        FileInformation* file = record(c.route, "world.topo.bathy.200401.jpg",
                                       wxString("cache 100%s %d/") + c.name + "/Earth/BmngBathy/");
        manager->add(file);
        EXPECT_TRUE(file->downloading.load()) << "add with an idle worker starts at once";
        const std::vector<wxString> lines = downloadingLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Downloading " + file->baseUrl + file->fileName + " to " + file->localDirectory);

        ASSERT_TRUE(finish(file));
        EXPECT_FALSE(file->failed.load());
        EXPECT_FALSE(file->localTmpFileExists());
        const std::string body = readFile(file->localPath());
        if (c.size) {
            EXPECT_EQ(body.size(), c.size);
            EXPECT_EQ(body.substr(0, 4), "\xff\xd8\xff\xe0");
        } else {
            EXPECT_TRUE(body == jpeg) << "final file differs from the body";
        }
        EXPECT_TRUE(failureLines().empty());
        EXPECT_EQ(server->requestCount(wxString(c.route) + file->fileName), 1);
    }
}

TEST_F(DownloadManagerTest, EveryFailureMarksTheRecordFailedAndLogsOneLineWithUrlAndReason) {
    struct Case {
        const char* name;
        wxString baseUrl;
        const char* reason;
    };
    // Each reason is a fragment of the logged line. "onnect" leaves out the first letter to match
    // it in either case, and where libcurl words the error, just the status is checked. The 204
    // and the empty 200 show that a successful status is not enough without a body.
    const Case cases[] = {
        {"300", server->url("/status/300/"), "HTTP status 300"},
        {"301 not followed", server->url("/status/301/"), "HTTP status 301"},
        {"304", server->url("/status/304/"), "HTTP status 304"},
        {"404", server->url("/status/404/"), "HTTP status 404"},
        {"500", server->url("/status/500/"), "HTTP status 500"},
        {"204 carries no image", server->url("/status/204/"), "empty (HTTP status 204)"},
        {"no response", wxString::Format("http://127.0.0.1:%d/", deadLoopbackPort()), "onnect"},
        {"empty 200", server->url("/empty/"), "empty (HTTP status 200)"},
        {"login page under 200", server->url("/html/"),
         "not a usable picture: not a decodable image (HTTP status 200)"},
        // Nothing tells libcurl these are short: only the decoder sees the cut.
        {"close-delimited body cut at 70 %", server->url("/cut/70/"),
         "not a usable picture: Premature end of JPEG file (HTTP status 200)"},
        {"chunked body ending early with a proper last chunk", server->url("/chunkedcut/70/"),
         "not a usable picture: Premature end of JPEG file (HTTP status 200)"},
        {"corrupt scan data", server->url("/corrupt/"), "not a usable picture: Corrupt JPEG data"},
        {"body shorter than its length", server->url("/short/"), "(HTTP status 200)"},
        {"reset in mid-body", server->url("/reset/"), "(HTTP status 200)"},
        {"stall after the headers", server->url("/stall/"), "(HTTP status 200)"},
        // The limit is cut to 4 MiB here; the JPEG is far below it.
        {"a declared length of 20 GiB", server->url("/declared/21474836480/"),
         "the server announced a body larger than the limit of 4 MiB (HTTP status 200)"},
        {"an endless body without a length", server->url("/endless/"),
         "the body is larger than the limit of 4 MiB (HTTP status 200)"},
    };
    // 4 << 20 is 4194304 bytes. The declared length of 21474836480 can be refused from the
    // headers, whereas the endless body has to be counted as it arrives.
    manager->setMaxBodyBytes(4 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.log().clear();
        // The case name serves as the folder, which keeps the cases apart although the file name
        // is the same. A slash in a name would add a folder level.
        records.emplace_back(new FileInformation("a.jpg", c.baseUrl, dir.path + c.name + "/"));
        FileInformation* file = records.back().get();
        manager->add(file);
        ASSERT_TRUE(finish(file));
        EXPECT_TRUE(file->failed.load());
        EXPECT_FALSE(wxFileExists(file->localPath()));
        EXPECT_FALSE(file->localTmpFileExists()) << "nothing of a failed download stays";
        const std::vector<wxString> lines = failureLines();
        // Exactly one line: a failure noticed in several places, such as a broken transfer with a
        // bad picture, must still be reported once.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].StartsWith("Download of " + file->url() + " failed: ")) << lines[0];
        EXPECT_TRUE(lines[0].Contains(c.reason)) << lines[0];
        // The status on the window gives the same reason as the log line.
        const FileInformation::Failure failure = file->failure();
        EXPECT_EQ(failure.text, lines[0]);
        EXPECT_EQ(failure.kind, FileInformation::FailureKind::download);
        EXPECT_TRUE(lines[0].EndsWith(" failed: " + failure.reason)) << failure.reason;
    }
}

// The final file must be in place, or the failed flag set, before downloading is cleared. In the
// other order a reader could find a record that neither runs, nor failed, nor has its file, and
// would queue it again.
TEST_F(DownloadManagerTest, FlagsArePublishedInTheOrderTheUpdateThreadReadsThem) {
    // Another thread watches `downloading` fall and then looks for the outcome at once,
    // as the image layer does on the update thread.
    struct Case {
        const char* name;
        const char* route;
        bool succeeds;
    };
    const Case cases[] = {{"success", "/large/16777216/", true}, {"failure", "/status/404/", false}};
    manager->setBodyCheck({});  // the large body is generated, not a picture
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInformation* file = record(c.route, wxString("a-") + c.name + ".jpg");
        // A plain copy of the path, made before the thread starts, so that the watcher shares no
        // wxString with the manager.
        const std::string finalPath = file->localPath().ToStdString();
        std::atomic<int> seen(0);  // 0 nothing yet, 1 downloading seen, 2 outcome taken
        bool finalExisted = false, failedSet = false;
        std::thread watcher([&] {
            wxStopWatch watch;
            // The time limit makes sure that the join below returns even if the watcher never sees
            // the download run.
            while (seen.load() < 2 && watch.Time() < 20000) {
                const bool downloading = file->downloading.load(std::memory_order_acquire);
                if (downloading) {
                    seen.store(1);
                } else if (seen.load() == 1) {
                    // Reached only after the flag has been seen up. It is down before add as well,
                    // and without that condition the watcher would take the initial state for the
                    // outcome. The acquire load above makes what was written before the flag fell
                    // visible here.
                    struct stat info;
                    finalExisted = stat(finalPath.c_str(), &info) == 0;
                    failedSet = file->failed.load(std::memory_order_acquire);
                    seen.store(2);
                }
            }
        });
        manager->add(file);
        const bool done = finish(file);
        // The two plain bools are written by the watcher, so they may be read only after this
        // join.
        watcher.join();
        ASSERT_TRUE(done);
        ASSERT_EQ(seen.load(), 2);
        EXPECT_EQ(finalExisted, c.succeeds);
        EXPECT_EQ(failedSet, !c.succeeds);
    }
}

TEST_F(DownloadManagerTest, TheWorkersProgressReachesTheRecordOfTheTransferUnderWay) {
    // The picture in 16 KiB pieces every 100 ms: about 1.6 s.
    struct Case {
        const char* name;
        const char* route;
        bool sized;
    };
    const Case cases[] = {
        {"with a length", "/slowjpeg/16384/100/", true},
        {"ended by the close", "/slowclose/16384/100/", false},
    };
    const long long size = (long long)earthJpeg().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInformation* file = record(c.route, wxString::Format("progress-%d.jpg", int(c.sized)));
        file->downloadedBytes = 7;  // what an earlier transfer of the record left
        manager->add(file);
        EXPECT_EQ(file->downloadedBytes.load(), 0) << "a transfer starts from nothing";
        std::vector<long long> seen;
        long long total = -1;
        ASSERT_TRUE(pumpUntil(
            [&] {
                const long long bytes = file->downloadedBytes.load();
                // Takes a value just while the transfer runs and just if it differs from the last
                // one, so a pause between pieces adds nothing. A count that went backwards would
                // still be noted, and the comparison of neighbours below would find it.
                if (file->downloading.load() && bytes > 0 && (seen.empty() || bytes != seen.back())) {
                    seen.push_back(bytes);
                    total = file->totalBytes.load();
                }
                return !file->downloading.load();
            },
            15000));
        EXPECT_FALSE(file->failed.load()) << file->failureText();
        ASSERT_GE(seen.size(), 2u) << "the progress does not reach the record";
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_GT(seen[i], seen[i - 1]);
        EXPECT_LE(seen.back(), size);
        // Without a declared length the total stays 0, which stands for unknown and not for an
        // empty body.
        EXPECT_EQ(total, c.sized ? size : 0);

        // Progress of a transfer that has ended is not its record's any more.
        const long long after = file->downloadedBytes.load();
        wxCurlDownloadEvent late(DownloadManager::downloadId, file->url(), 1, 2);
        // ProcessEvent runs the handler at once, so the check below needs no pumping. The event
        // has the right id and URL, so it can be rejected only because no transfer is under way;
        // if it were accepted, the count would drop to 1.
        manager->ProcessEvent(late);
        EXPECT_EQ(file->downloadedBytes.load(), after);
    }
}

TEST_F(DownloadManagerTest, ARefusedStartMarksTheRecordFailedAndTheNextFileStillComes) {
    enum class Obstacle { ftpScheme, directoryAtTheTemporaryPath, fileWhereTheDirectoryMustBe };
    struct Case {
        const char* name;
        Obstacle obstacle;
        const char* reason;
    };
    // The three starts fail at different steps: the worker refuses the URL, the temporary file
    // cannot be opened, and the folder cannot be made. None of them depends on file permissions,
    // so they fail for root too.
    const Case cases[] = {
        {"ftp scheme", Obstacle::ftpScheme, "neither http: nor https:"},
        {"directory at the temporary path", Obstacle::directoryAtTheTemporaryPath,
         "could not open the temporary file"},
        {"file where the directory must be", Obstacle::fileWhereTheDirectoryMustBe,
         "blocker: a file of that name is in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.log().clear();
        FileInformation* file;
        if (c.obstacle == Obstacle::ftpScheme) {
            records.emplace_back(new FileInformation("a.jpg", "ftp://127.0.0.1/public/", dir.path + "ftp/"));
            file = records.back().get();
        } else if (c.obstacle == Obstacle::directoryAtTheTemporaryPath) {
            file = record("/status/200/", "a.jpg", "tmpdir/");
            ASSERT_TRUE(wxFileName::Mkdir(file->localTmpPath(), 0777, wxPATH_MKDIR_FULL));
        } else {
            writeFile(dir.path + "blocker", "a regular file");
            file = record("/status/200/", "a.jpg", "blocker/Earth/");
        }
        manager->add(file);
        // Checked without pumping: the start happens inside add, so the failure has to be on the
        // record when add returns. If downloading stayed up here, nothing would ever clear it.
        EXPECT_TRUE(file->failed.load()) << "no end event follows a refused start";
        EXPECT_FALSE(file->downloading.load());
        ASSERT_EQ(failureLines().size(), 1u);
        EXPECT_TRUE(failureLines()[0].StartsWith("Download of " + file->url() + " failed: "));
        EXPECT_TRUE(failureLines()[0].Contains(c.reason)) << failureLines()[0];

        // The number of records makes the name new in each case: next-1, next-3, next-5. With a
        // repeated name the file of an earlier case would be found in the cache, and nothing would
        // be fetched.
        FileInformation* next = record("/status/200/", wxString::Format("next-%zu.jpg", records.size()));
        manager->add(next);
        ASSERT_TRUE(finish(next));
        EXPECT_FALSE(next->failed.load()) << (failureLines().size() > 1 ? failureLines()[1] : "");
        EXPECT_TRUE(wxFileExists(next->localPath()));
    }
}

TEST_F(DownloadManagerTest, RecordsAreFetchedOneAtATimeInTheOrderAdded) {
    manager->setBodyCheck({});  // the slow body is generated, not a picture
    // 262144 / 16384 = 16 pieces, 30 ms apart, keep the worker busy while the other two records
    // are added and checked.
    FileInformation* a = record("/slow/262144/16384/30/", "a.jpg");  // about half a second
    FileInformation* b = record("/status/200/", "b.jpg");
    FileInformation* c = record("/status/299/", "c.jpg");
    manager->add(a);
    manager->add(b);
    manager->add(c);
    EXPECT_TRUE(a->downloading.load());
    // The running record has left the queue, so two entries remain, in the order they were added.
    ASSERT_EQ(manager->queue->GetCount(), 2u);
    EXPECT_EQ(manager->queue->GetFirst()->GetData(), b);
    EXPECT_EQ(manager->queue->GetLast()->GetData(), c);
    for (FileInformation* waiting : {b, c}) {
        EXPECT_FALSE(waiting->downloading.load());
        EXPECT_FALSE(waiting->failed.load());
    }
    manager->startNextDownload();  // the worker is busy
    EXPECT_EQ(downloadingLines().size(), 1u);
    EXPECT_FALSE(b->downloading.load());

    ASSERT_TRUE(tickUntilIdle());
    const std::vector<wxString> lines = downloadingLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].Contains("/a.jpg to "));
    EXPECT_TRUE(lines[1].Contains("/b.jpg to "));
    EXPECT_TRUE(lines[2].Contains("/c.jpg to "));
    for (FileInformation* file : {a, b, c}) {
        EXPECT_FALSE(file->failed.load());
        EXPECT_TRUE(wxFileExists(file->localPath())) << file->fileName;
    }
    EXPECT_EQ(readFile(a->localPath()).size(), 262144u);
}

TEST_F(DownloadManagerTest, ACompletionAppliesToItsOwnRecordWhenTheWorkerIsFreeEarly) {
    // The worker can be gone before the GUI thread handles its end event; a tick in that
    // gap must not start the next record, or the completion would be applied to it.
    FileInformation* a = record("/status/200/", "a.jpg");
    FileInformation* b = record("/status/404/", "b.jpg");
    manager->add(a);
    manager->add(b);
    // Wait for the worker without handling events.
    wxStopWatch watch;
    // Sleeping handles no events, so the end event stays pending while the thread runs out. This
    // produces the gap on purpose.
    while (manager->downloadThread->IsAlive() && watch.Time() < 10000)
        wxMilliSleep(2);
    ASSERT_FALSE(manager->downloadThread->IsAlive());
    // The worker is idle and a record is waiting, so a check of the thread alone would allow a
    // start. The manager must also see that the record of the last transfer is still open.
    manager->startNextDownload();
    EXPECT_FALSE(b->downloading.load()) << "started before the previous completion was handled";
    EXPECT_EQ(manager->queue->GetCount(), 1u);

    // Pumping delivers the pending end event. The two routes have opposite outcomes, so a
    // completion applied to the wrong record would show: a would lack its file or b would not have
    // failed.
    ASSERT_TRUE(finish(a));
    EXPECT_FALSE(a->failed.load());
    EXPECT_TRUE(wxFileExists(a->localPath()));
    ASSERT_TRUE(tickUntilIdle());
    EXPECT_TRUE(b->failed.load());
    EXPECT_FALSE(wxFileExists(b->localPath()));
    ASSERT_EQ(failureLines().size(), 1u);
    EXPECT_TRUE(failureLines()[0].Contains(b->url()));
}

TEST_F(DownloadManagerTest, AddingARecordAlreadyQueuedOrRunningDoesNothing) {
    manager->setBodyCheck({});  // the slow body is generated, not a picture
    FileInformation* running = record("/slow/131072/16384/30/", "running.jpg");
    FileInformation* waiting = record("/status/200/", "waiting.jpg");
    manager->add(running);
    // Repeats the requests as a layer would on its ticks. No events are handled in this loop, so
    // the first record remains the running one throughout.
    for (int tick = 0; tick < 3; ++tick) {
        manager->add(running);
        manager->add(waiting);
    }
    // One entry: the second record is queued once in spite of three requests, and the running one
    // is not queued behind itself. The request counts below confirm it at the server.
    EXPECT_EQ(manager->queue->GetCount(), 1u);
    ASSERT_TRUE(tickUntilIdle());
    EXPECT_EQ(downloadingLines().size(), 2u);
    EXPECT_EQ(server->requestCount("/slow/131072/16384/30/running.jpg"), 1);
    EXPECT_EQ(server->requestCount("/status/200/waiting.jpg"), 1);
    EXPECT_TRUE(wxFileExists(running->localPath()));
    EXPECT_TRUE(wxFileExists(waiting->localPath()));
}

TEST_F(DownloadManagerTest, ATemporaryFileLeftByAnEarlierRunIsEmptiedAndNeverKept) {
    struct Case {
        const char* name;
        const char* route;
        bool succeeds;
    };
    const Case cases[] = {
        {"earlier temporary file, then success", "/status/200/", true},
        {"earlier temporary file, then 404", "/status/404/", false},
    };
    // If the old file were overwritten without being emptied, the end of this text would remain
    // behind the shorter JPEG and the comparison would fail. No one holds a lock on the file, so
    // it counts as a leftover and not as another viewer's download.
    const std::string junk(1 << 20, 'x');  // longer than any body here
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInformation* file = record(c.route, "a.jpg", wxString(c.name) + "/");
        ASSERT_TRUE(wxFileName::Mkdir(file->localDirectory, 0777, wxPATH_MKDIR_FULL));
        writeFile(file->localTmpPath(), junk);
        manager->add(file);
        ASSERT_TRUE(finish(file));
        EXPECT_EQ(file->failed.load(), !c.succeeds);
        EXPECT_EQ(wxFileExists(file->localPath()), c.succeeds);
        if (c.succeeds) {
            EXPECT_TRUE(readFile(file->localPath()) == earthJpeg());
        }
        EXPECT_FALSE(file->localTmpFileExists());
    }
}

TEST_F(DownloadManagerTest, AFailedRenameIsAFailureNamingThePath) {
    // A directory at the final path defeats the rename, for root too.
    FileInformation* file = record("/status/200/", "a.jpg");
    // A file cannot be renamed onto a directory. The directory must not pass for a picture that
    // has already arrived either, or the transfer would not start and no failure would be
    // reported.
    ASSERT_TRUE(wxFileName::Mkdir(file->localPath(), 0777, wxPATH_MKDIR_FULL));
    manager->add(file);
    ASSERT_TRUE(finish(file));
    EXPECT_TRUE(file->failed.load()) << "otherwise the layer queues it again on every tick";
    EXPECT_FALSE(file->localTmpFileExists());
    const std::vector<wxString> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].Contains(file->url()));
    EXPECT_TRUE(lines[0].Contains(file->localPath())) << lines[0];
}

TEST_F(DownloadManagerTest, ShutdownAbortsARunningTransferPromptly) {
    struct Case {
        const char* name;
        const char* route;
    };
    // The slow body has 67108864 / 4096 = 16384 pieces, 10 ms apart, about 164 s in all, so
    // neither case can end by itself within the time measured.
    const Case cases[] = {
        {"slow body", "/slow/67108864/4096/10/"},  // minutes of body
        {"stalled body", "/stall/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.log().clear();
        // The manager deleted here is not transferring anything: in the first round it has not
        // been used, and in the second it was shut down by the round before.
        delete manager;
        manager = new DownloadManager;  // the low-speed limit stays at its 60 s
        FileInformation* file = record(c.route, "a.jpg", wxString(c.name) + "/");
        manager->add(file);
        pumpFor(300);
        ASSERT_TRUE(manager->downloadThread->IsAlive());

        wxStopWatch watch;
        // Stops the worker and waits for it. The checks that follow come before any pumping, so
        // shutdown itself has to clear the flag and remove the temporary file and may not leave
        // this to the end event.
        manager->shutdown();
        const long elapsed = watch.Time();
        printf("[ shutdown during %s took %ld ms ]\n", c.name, elapsed);
        EXPECT_LT(elapsed, 2500);
        EXPECT_FALSE(manager->downloadThread->IsAlive());
        EXPECT_FALSE(file->downloading.load());
        EXPECT_FALSE(wxFileExists(file->localPath()));
        EXPECT_FALSE(file->localTmpFileExists());
        // A cancel at close is no failure: one plain line, and no error.
        EXPECT_FALSE(file->failed.load());
        EXPECT_EQ(file->failure().kind, FileInformation::FailureKind::none);
        EXPECT_TRUE(capture.log().texts(wxLOG_Error).empty());
        const std::vector<wxString> messages = downloadingLines();
        // The first line is the one from the start of the download, the second tells of the
        // cancel.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1], "Download of " + file->url() + " cancelled: the viewer is closing");

        // The end event still arrives and changes nothing; nothing starts any more.
        pumpFor(100);
        FileInformation* later = record("/status/200/", "later.jpg", wxString(c.name) + "/");
        manager->add(later);
        manager->startNextDownload();
        EXPECT_FALSE(later->downloading.load());
        EXPECT_EQ(downloadingLines().size(), 2u);
        EXPECT_TRUE(capture.log().texts(wxLOG_Error).empty());
    }
}

TEST_F(DownloadManagerTest, AFileThatAnotherViewerIsFetchingIsLeftAloneUntilItArrivesOrIsGivenUp) {
    // The other viewer holds the lock on the temporary file over a few ticks, then ends in
    // one of its ways; the record waits meanwhile, neither downloading nor failed.
    enum Ending { Places, GivesUp, Dies };
    struct Case {
        const char* name;
        Ending ending;
        int requests;  // this viewer's
    };
    // The requests are this viewer's own: none if the file arrives from elsewhere, one if it has
    // to fetch the file itself after the other has gone.
    const Case cases[] = {
        {"it places the file", Places, 0},
        {"it gives up and removes its file", GivesUp, 1},
        {"it ends without removing its file", Dies, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.log().clear();
        // Each ending has a file name of its own. The cases share a cache folder, so the picture
        // placed by the first one would otherwise satisfy the others without a request.
        FileInformation* file = record("/status/200/", wxString::Format("shared-%d.jpg", int(c.ending)));
        ASSERT_TRUE(wxFileName::Mkdir(file->localDirectory, 0777, wxPATH_MKDIR_FULL));
        OtherViewer other(file->localTmpPath());
        for (int tick = 0; tick < 3; ++tick) {
            // Meeting a lock held by someone else is not an error: the record is marked as waiting
            // and add returns, so the layer can ask again on its next tick.
            manager->add(file);
            pumpFor(20);
            EXPECT_TRUE(file->waiting.load());
            EXPECT_FALSE(file->downloading.load());
            EXPECT_FALSE(file->failed.load());
        }
        EXPECT_EQ(readFile(file->localTmpPath()), "partial") << "another viewer's file was touched";
        // Three ticks but one line: the wait is logged when it begins and not on each attempt.
        EXPECT_TRUE(downloadingLines() ==
                    std::vector<wxString>{"Another viewer is downloading " + file->url() + " to " +
                                          file->localDirectory + "; waiting for it"});

        if (c.ending == Places) {
            // The whole picture is written under the temporary name and then renamed, so the final
            // path never shows a partial file.
            writeFile(other.path, earthJpeg());
            ASSERT_TRUE(wxRenameFile(other.path, file->localPath()));
        } else if (c.ending == GivesUp) {
            ASSERT_TRUE(wxRemoveFile(other.path));
        }
        // The lock is released in each of the endings. In the last one the file itself stays
        // behind with its partial content, and the manager has to take it over and empty it.
        other.end();
        // The layer's next tick asks again (having looked for the file just before it came).
        manager->add(file);
        ASSERT_TRUE(finish(file));
        EXPECT_FALSE(file->waiting.load());
        EXPECT_FALSE(file->failed.load());
        EXPECT_TRUE(readFile(file->localPath()) == earthJpeg());
        EXPECT_FALSE(file->localTmpFileExists());
        EXPECT_EQ(server->requestCount("/status/200/" + file->fileName), c.requests);
        // One line for the wait, plus one for this viewer's own download if there was any: 1 + 0
        // when the other places the file, 1 + 1 otherwise.
        EXPECT_EQ(downloadingLines().size(), size_t(1 + c.requests));
        EXPECT_TRUE(failureLines().empty());
    }
}

TEST_F(DownloadManagerTest, AFileThatArrivedWhileItWasQueuedIsNotFetchedAgain) {
    // The layer looked for the file just before a transfer placed it, and queued it again.
    FileInformation* file = record("/status/200/", "arrived.jpg");
    ASSERT_TRUE(wxFileName::Mkdir(file->localDirectory, 0777, wxPATH_MKDIR_FULL));
    writeFile(file->localPath(), earthJpeg());
    // The final path is looked at when the transfer is about to start, not just when the layer
    // asks. The record is then dropped from the queue without a log line, a request or a temporary
    // file, and it does not count as failed.
    manager->add(file);
    EXPECT_FALSE(file->downloading.load());
    EXPECT_FALSE(file->failed.load());
    EXPECT_EQ(manager->queue->GetCount(), 0u);
    EXPECT_FALSE(file->localTmpFileExists());
    EXPECT_TRUE(downloadingLines().empty());
    EXPECT_EQ(server->requestCount("/status/200/arrived.jpg"), 0);
}
