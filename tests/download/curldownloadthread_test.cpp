/*
 * Runs single transfers on a real worker thread against a loopback server and checks what the
 * worker writes to its stream and which events it posts. The worker writes on its own thread,
 * while the recorder's handlers run on the test thread when events are pumped, so a test must pump
 * before it looks at the recorder. A worker serves one transfer, so each case builds a new one
 * together with its stream and recorder. The server is shared by the tests, and the proxy
 * variables are cleared before it is used.
 */
#include "download/curldownloadthread.h"

#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/stopwatch.h>
#include <wx/wfstream.h>

#include "download/curlevents.h"
#include "support/pump.h"
#include "support/scopedenvironment.h"
#include "support/testfiles.h"
#include "support/testserver.h"

namespace {
const int workerId = 6001;
// The period of the server's generated bodies. The check of large bodies compares at this
// distance, so it has to match the block length the server repeats.
const size_t blockSize = 1 << 20;

// Records what a worker posts, in order: "B" begin, "P" progress, "E" end.
class Recorder : public wxEvtHandler {
public:
    struct End {
        int id;
        wxString url;
        long responseCode;
        int curlResult;
        wxString errorText;
        size_t streamBytes;  // what the stream held when the end event was handled
    };

    explicit Recorder(wxMemoryOutputStream* stream = nullptr) : stream(stream) {
        Bind(wxCURL_BEGIN_PERFORM_EVENT, [this](wxCurlBeginPerformEvent&) { order += "B"; });
        // A run of progress events is folded into one "P", because their number depends on timing.
        // A transfer with progress thus reads "BPE" however many such events came.
        Bind(wxCURL_DOWNLOAD_EVENT, [this](wxCurlDownloadEvent&) {
            if (order.empty() || order.back() != 'P')
                order += "P";
        });
        Bind(wxCURL_END_PERFORM_EVENT, [this](wxCurlEndPerformEvent& e) {
            order += "E";
            // The member has to be reached through this->, since the constructor's parameter of
            // the same name hides it and is not captured. The length is taken here, inside the
            // handler, because a later look could not tell whether bytes arrived after the end
            // event.
            ends.push_back({e.GetId(), e.GetURL(), e.GetResponseCode(), e.GetCurlResult(),
                            e.GetErrorText(), this->stream ? size_t(this->stream->GetLength()) : 0});
        });
    }

    std::string order;
    std::vector<End> ends;
    wxMemoryOutputStream* stream;
};

// Refuses every write, as a full disk would.
class FailingStream : public wxOutputStream {
protected:
    // Returning 0 bytes together with an error state is how a wxOutputStream reports a failed
    // write; a caller may look at either one.
    size_t OnSysWrite(const void*, size_t) override {
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return 0;
    }
};

// A loopback listener whose accept queue is full: further connection attempts are
// dropped, so a connect to it hangs until a time-out or an abort.
class UnacceptingListener {
public:
    UnacceptingListener() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // Port 0 lets the system choose a free port. getsockname then stores the chosen one in the
        // same structure, which the connects below use as their target, so it has to run before
        // them.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        // These connections take up the queue, whose length was asked to be 0 but which may still
        // admit one or so. They are non-blocking because a blocking connect would hang this
        // constructor as soon as the queue is full.
        for (int i = 0; i < 4; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(s);
        }
        // Gives the handshakes time to finish, so that the queue is full before a test connects.
        wxMilliSleep(50);
    }
    ~UnacceptingListener() {
        for (int s : fillers)
            close(s);
        close(listener);
    }
    wxString url() const { return wxString::Format("http://127.0.0.1:%d/a.jpg", port); }

private:
    int listener;
    int port;
    std::vector<int> fillers;
};

// Copies the contents without moving or emptying the stream. An empty stream gives an empty
// string.
std::string streamBytes(wxMemoryOutputStream& stream) {
    std::string bytes(stream.GetLength(), '\0');
    stream.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

class CurlDownloadThreadTest : public testing::Test {
protected:
    // The proxy variables go first, since libcurl would otherwise send the loopback requests to a
    // proxy. The global initialisation is done here, while no worker thread runs yet, because it
    // is not safe to run beside other libcurl calls in every libcurl.
    static void SetUpTestSuite() {
        clearProxyEnvironment();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        server = new TestServer;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->running()); }

    // Runs one transfer to its end and hands back the worker's view of it.
    static void runToEnd(wxCurlDownloadThread& worker, Recorder& recorder, long timeoutMs = 20000) {
        // A failed assertion leaves this helper but not the test that called it, which is why the
        // tests check the number of end events before they use the first one.
        ASSERT_TRUE(pumpUntil([&] { return !recorder.ends.empty(); }, timeoutMs));
        // The end event can be handled while the thread is still on its way out. Waiting for it
        // here makes the later checks of IsAlive and GetOutputStream independent of timing.
        worker.Wait();
        pumpFor(50);  // a second end event would arrive by now
    }

    static TestServer* server;
};
TestServer* CurlDownloadThreadTest::server = nullptr;
}  // namespace

TEST_F(CurlDownloadThreadTest, WritesTheBodyAsItArrivesAndEndsOnceAfterTheLastByte) {
    struct Case {
        const char* name;
        wxString path;
        long code;
        size_t size;  // 0: the JPEG
    };
    // An error page is written and ends with CURLE_OK like any other body, so judging the status
    // is left to the receiver of the event. The large size is 20 * 1048576 + 257 bytes, so the
    // body does not end on a block boundary.
    const Case cases[] = {
        {"jpeg under 200", "/status/200/earth.jpg", 200, 0},
        {"error page under 404", "/status/404/earth.jpg", 404, 39},
        {"generated 20 MiB and a bit", "/large/20971777/body.jpg", 200, 20971777},
    };
    const std::string jpeg = earthJpeg();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of these declarations matters: locals are destroyed in reverse, so the worker
        // goes before the recorder it posts to and the stream it writes to.
        wxMemoryOutputStream stream;
        Recorder recorder(&stream);
        wxCurlDownloadThread worker(&recorder, workerId);
        EXPECT_FALSE(worker.IsAlive());
        const wxString url = server->url(c.path);
        ASSERT_EQ(worker.Download(url, &stream), wxCurlDownloadThread::DownloadStarted);
        runToEnd(worker, recorder);

        EXPECT_EQ(recorder.order.front(), 'B');
        EXPECT_EQ(recorder.order.back(), 'E');
        ASSERT_EQ(recorder.ends.size(), 1u);
        const Recorder::End& end = recorder.ends[0];
        EXPECT_EQ(end.id, workerId);
        EXPECT_EQ(end.url, url);
        EXPECT_EQ(end.responseCode, c.code);
        EXPECT_EQ(end.curlResult, CURLE_OK);
        EXPECT_EQ(end.errorText, "");
        const size_t expected = c.size ? c.size : jpeg.size();
        EXPECT_EQ(end.streamBytes, expected) << "the end event came before the last byte";
        EXPECT_FALSE(worker.IsAlive());
        EXPECT_EQ(worker.GetOutputStream(), &stream);
        EXPECT_EQ(worker.GetResponseCode(), c.code);

        const std::string body = streamBytes(stream);
        ASSERT_EQ(body.size(), expected);
        if (!c.size) {
            EXPECT_TRUE(body == jpeg);
        } else if (c.code == 200) {
            // A generated body repeats one block: a lost or doubled piece breaks the period.
            EXPECT_EQ(body.substr(0, 4), "\xff\xd8\xff\xe0");
            // Compares the body with itself, shifted by one block: bytes 1048576 onwards against
            // bytes 0 onwards, over 20971777 - 1048576 = 19923201 bytes. A single lost byte shifts
            // what follows it and so breaks the match.
            EXPECT_TRUE(body.compare(blockSize, body.size() - blockSize, body, 0,
                                     body.size() - blockSize) == 0);
        }
    }
}

TEST_F(CurlDownloadThreadTest, RefusesToStartWithoutAnHttpUrlAnOpenStreamOrAFreshThread) {
    wxMemoryOutputStream memory;
    // Its directory does not exist, so the stream is built but is not in a good state, which is
    // what the last case needs.
    wxFileOutputStream unopened("/nonexistent-tamsa-dir/file.tmp");
    struct Case {
        const char* name;
        wxString url;
        wxOutputStream* stream;
        wxCurlDownloadThread::DownloadResult expected;
    };
    // A URL that would be accepted, so that a refusal in the stream cases can come from the stream
    // alone.
    const wxString good = server->url("/status/200/a.jpg");
    const Case cases[] = {
        {"ftp scheme", "ftp://127.0.0.1/a.jpg", &memory, wxCurlDownloadThread::DownloadBadScheme},
        {"file scheme", "file:///etc/hostname", &memory, wxCurlDownloadThread::DownloadBadScheme},
        {"empty url", "", &memory, wxCurlDownloadThread::DownloadBadScheme},
        {"no stream", good, nullptr, wxCurlDownloadThread::DownloadBadStream},
        {"stream not open", good, &unopened, wxCurlDownloadThread::DownloadBadStream},
    };
    // Each refusal gets a new worker, and the check for silence comes after some pumping, since a
    // wrongly posted event would show up only then.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        wxCurlDownloadThread worker(&recorder, workerId);
        EXPECT_EQ(worker.Download(c.url, c.stream), c.expected);
        EXPECT_FALSE(worker.IsAlive());
        pumpFor(30);
        EXPECT_EQ(recorder.order, "") << "a refused transfer posts nothing";
    }

    SCOPED_TRACE("busy, then run already");
    Recorder recorder(&memory);
    wxCurlDownloadThread worker(&recorder, workerId);
    // The body comes in 65536 / 4096 = 16 pieces, 20 ms apart, so the thread is still running for
    // about 0.3 s while the next checks are made.
    ASSERT_EQ(worker.Download(server->url("/slow/65536/4096/20/a.jpg"), &memory),
              wxCurlDownloadThread::DownloadStarted);
    EXPECT_TRUE(worker.IsAlive());
    EXPECT_EQ(worker.GetOutputStream(), nullptr) << "the stream is handed back only after the run";
    EXPECT_EQ(worker.Download(good, &memory), wxCurlDownloadThread::DownloadBusy);
    runToEnd(worker, recorder);
    // The thread has ended but cannot be run a second time, so the answer differs from the busy
    // one above. A further download needs a new worker.
    EXPECT_EQ(worker.Download(good, &memory), wxCurlDownloadThread::DownloadCannotStart);
    pumpFor(30);
    EXPECT_EQ(recorder.ends.size(), 1u);
}

// The response code is 0 if no answer came and stays 200 if the transfer broke after the headers.
// A 200 alone therefore does not mean a complete body; the libcurl result has to be looked at too.
TEST_F(CurlDownloadThreadTest, TransfersThatDoNotCompleteCarryLibcurlsResultAndText) {
    struct Case {
        const char* name;
        wxString url;
        long code;
        int curlResult;
        const char* textFragment;
    };
    const int deadPort = deadLoopbackPort();
    const Case cases[] = {
        {"nothing listens", wxString::Format("http://127.0.0.1:%d/a.jpg", deadPort), 0,
         CURLE_COULDNT_CONNECT, "127.0.0.1"},
        {"body shorter than its length", server->url("/short/a.jpg"), 200, CURLE_PARTIAL_FILE,
         "bytes remaining"},
        {"reset in mid-body", server->url("/reset/a.jpg"), 200, CURLE_RECV_ERROR, "reset"},
        {"stall after the headers", server->url("/stall/a.jpg"), 200, CURLE_OPERATION_TIMEDOUT,
         "too slow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxMemoryOutputStream stream;
        Recorder recorder(&stream);
        wxCurlDownloadThread worker(&recorder, workerId);
        // Cuts the time that a stalled body may take to one second, which the stall case needs to
        // end within the 15 s below.
        worker.SetLowSpeedTime(1);
        ASSERT_EQ(worker.Download(c.url, &stream), wxCurlDownloadThread::DownloadStarted);
        runToEnd(worker, recorder, 15000);
        ASSERT_EQ(recorder.ends.size(), 1u);
        const Recorder::End& end = recorder.ends[0];
        EXPECT_EQ(end.responseCode, c.code);
        EXPECT_EQ(end.curlResult, c.curlResult);
        EXPECT_TRUE(end.errorText.Lower().Contains(c.textFragment)) << end.errorText;
        EXPECT_EQ(worker.GetErrorText(), end.errorText);
    }
}

// libcurl gives up with CURLE_WRITE_ERROR when its write callback takes fewer bytes than it was
// handed. The recorder gets no stream, because it can ask a memory stream alone for its length.
TEST_F(CurlDownloadThreadTest, AFailedWriteEndsTheTransferAsAWriteError) {
    FailingStream stream;
    Recorder recorder;
    wxCurlDownloadThread worker(&recorder, workerId);
    ASSERT_EQ(worker.Download(server->url("/large/8388608/a.jpg"), &stream),
              wxCurlDownloadThread::DownloadStarted);
    runToEnd(worker, recorder);
    ASSERT_EQ(recorder.ends.size(), 1u);
    EXPECT_EQ(recorder.ends[0].curlResult, CURLE_WRITE_ERROR);
    EXPECT_TRUE(recorder.ends[0].errorText.Contains("output stream")) << recorder.ends[0].errorText;
}

TEST_F(CurlDownloadThreadTest, ConnectTimeOutEndsAConnectionThatIsNeverAccepted) {
    UnacceptingListener listener;
    wxMemoryOutputStream stream;
    Recorder recorder(&stream);
    wxCurlDownloadThread worker(&recorder, workerId);
    worker.SetConnectTimeout(500);
    wxStopWatch watch;
    ASSERT_EQ(worker.Download(listener.url(), &stream), wxCurlDownloadThread::DownloadStarted);
    runToEnd(worker, recorder, 10000);
    const long elapsed = watch.Time();
    ASSERT_EQ(recorder.ends.size(), 1u);
    // The result code below is the same as for a stalled body. The response code of 0 is what
    // shows that the time ran out before any answer.
    EXPECT_EQ(recorder.ends[0].responseCode, 0);
    EXPECT_EQ(recorder.ends[0].curlResult, CURLE_OPERATION_TIMEDOUT) << recorder.ends[0].errorText;
    EXPECT_LT(elapsed, 5000) << "the 500 ms connect time-out was not applied";
}

// The three cases wait in different places: between pieces of a body, for a body that does not
// come, and for a connection. The abort must be noticed in each of them, even where no data
// arrives to trigger a write.
TEST_F(CurlDownloadThreadTest, AbortEndsATransferPromptlyWhereverItWaits) {
    UnacceptingListener listener;
    struct Case {
        const char* name;
        wxString url;
    };
    const Case cases[] = {
        {"slow body", server->url("/slow/16777216/4096/10/a.jpg")},  // about 40 s of body
        {"stall after the headers", server->url("/stall/a.jpg")},
        {"connection never accepted", listener.url()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxMemoryOutputStream stream;
        Recorder recorder(&stream);
        wxCurlDownloadThread worker(&recorder, workerId);
        ASSERT_EQ(worker.Download(c.url, &stream), wxCurlDownloadThread::DownloadStarted);
        // Long enough for each transfer to reach its waiting point; an abort before that would
        // test the start instead.
        pumpFor(300);
        ASSERT_TRUE(worker.IsAlive());
        wxStopWatch watch;
        worker.Abort();
        // Waits without handling events, so the worker must be able to finish without help from
        // this thread. The end event stays queued until the pumping below.
        worker.Wait();
        const long elapsed = watch.Time();
        pumpFor(50);
        ASSERT_EQ(recorder.ends.size(), 1u);
        EXPECT_NE(recorder.ends[0].curlResult, CURLE_OK);
        EXPECT_EQ(recorder.ends[0].errorText, "the transfer was cancelled");
        EXPECT_LT(elapsed, 1000);
    }
}

TEST_F(CurlDownloadThreadTest, GoesThroughTheHttpProxyOfTheEnvironment) {
    // Users behind proxies rely on libcurl's own http_proxy handling; the end-to-end tests
    // use it to serve any imagery URL from this loopback server.
    // Unset again however the test ends: the next tests reach the server directly.
    const ScopedEnvironment proxy("http_proxy", server->url("").utf8_str());
    wxMemoryOutputStream stream;
    Recorder recorder(&stream);
    wxCurlDownloadThread worker(&recorder, workerId);
    // Names under .invalid never resolve, so a 200 can come only by way of the proxy. libcurl then
    // leaves the name to the proxy, and the server finds the file by the path.
    ASSERT_EQ(worker.Download("http://imagery.invalid/public/world.topo.bathy.200405.jpg", &stream),
              wxCurlDownloadThread::DownloadStarted);
    runToEnd(worker, recorder);
    ASSERT_EQ(recorder.ends.size(), 1u);
    EXPECT_EQ(recorder.ends[0].responseCode, 200);
    EXPECT_TRUE(streamBytes(stream) == earthJpeg());
    EXPECT_EQ(server->requestCount("/public/world.topo.bathy.200405.jpg"), 1);
}
