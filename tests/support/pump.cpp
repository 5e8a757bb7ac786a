/*
 * Keeps events flowing while a test waits, in rounds of pumpOnce with a 2 ms sleep after each.
 */
#include "support/pump.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

namespace {
void pumpOnce() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        // The cap lets a round end even when handlers keep queuing new events, so the callers get
        // back to their clock.
        for (int i = 0; i < 1000 && loop->Pending(); ++i)
            loop->Dispatch();
    }
    wxAppConsole* app = wxAppConsole::GetInstance();
    app->ProcessPendingEvents();
    app->ProcessIdle();
}
}  // namespace

bool pumpUntil(const std::function<bool()>& done, long timeoutMs) {
    wxStopWatch watch;
    // Checked before the clock, so a condition that already holds succeeds even with a timeout of
    // 0.
    while (!done()) {
        if (watch.Time() > timeoutMs)
            return false;
        pumpOnce();
        wxMilliSleep(2);
    }
    return true;
}

void pumpFor(long ms) {
    wxStopWatch watch;
    while (watch.Time() < ms) {
        pumpOnce();
        wxMilliSleep(2);
    }
}
