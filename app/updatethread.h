#pragma once

#include <atomic>

#include <wx/thread.h>

class TamsaFrame;

// The background tick: every 200 ms it updates the frame's world, wakes the GUI thread
// when a layer has new content, and lets the download manager start the next file.
// Joinable and owned by the frame, which clears `running` to stop it, joins it and
// deletes it, so that no thread of the program outlives the window. The thread sets the
// frame's `threadStopped` as its last action, however Entry is left. A tick that throws
// (an Exception, or anything else, whose message is logged the first time only) keeps its
// 200 ms period.
class UpdateThread : public wxThread {
public:
    explicit UpdateThread(TamsaFrame* frame);
    ~UpdateThread() override;

    static const long period = 200;  // milliseconds from the start of one tick to the next

    TamsaFrame* frame;  // not owned
    std::atomic<bool> running;

protected:
    ExitCode Entry() override;
};
