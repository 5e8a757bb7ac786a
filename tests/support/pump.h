#pragma once

#include <functional>

// Runs the toolkit's event processing on this (the main) thread until `done` holds or
// `timeoutMs` has passed; returns whether `done` held. Bounded, so a test never hangs.
// Each round dispatches what the active event loop has (the GUI tests' loop; console
// tests have none), then the pending events, then the idle handlers.
bool pumpUntil(const std::function<bool()>& done, long timeoutMs);

// The same processing for about `ms` milliseconds.
void pumpFor(long ms);
