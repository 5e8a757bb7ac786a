#pragma once

#include <functional>

#include <wx/stopwatch.h>
#include <wx/string.h>

// Runs the toolkit's pending and idle processing on the GUI thread until `done` holds
// or `timeoutMs` has passed; returns whether `done` held. Bounded, so a test never hangs.
bool pumpUntil(const std::function<bool()>& done, long timeoutMs);

// Processes what is pending for about `ms` milliseconds.
void pumpFor(long ms);

class TamsaFrame;
// A new main frame, after making the one download manager as start-up does: the
// frame's update thread calls it on every tick. It opens at 400 x 250 in the top-left
// corner, as --geometry 400x250+0+0 would have it, and keeps no place.
TamsaFrame* newFrame();

// Asks the frame's canvas for a repaint and waits, bounded, until a paint has been handled:
// only then does the canvas's window surely have its size on the X server. The first
// paint also starts the update thread, unless threadStopped is set.
bool waitForPaint(TamsaFrame* frame);

// The cache directory newFrame() gives the frames; removed by the test main at the end.
extern wxString scratchCachePath;
void removeScratchCache();
