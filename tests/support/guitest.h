#pragma once

#include <wx/string.h>

#include "support/pump.h"

class TamsaFrame;
// A new main frame, after making the one download manager as start-up does: the
// frame's update thread calls it on every tick. It opens at 400 x 250 in the top-left
// corner, as --geometry 400x250+0+0 would have it, and keeps no place.
TamsaFrame* newFrame();

// Asks the frame's canvas for a repaint and waits, bounded, until a paint has been handled:
// only then does the canvas's window surely have its size on the X server. The first
// paint also starts the update thread, unless threadStopped is set.
bool waitForPaint(TamsaFrame* frame);

// Removes the scratch folder that holds the cache newFrame() gives the frames; called by
// the GUI test main at the end.
void removeScratchCache();
