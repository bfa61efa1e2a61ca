// Decides which progress values reach the display. An equal value would change nothing on
// screen, and the display draws at most a few times a second, yet each value let through costs a
// round trip to the dialog; a record of many small operations reports far more often than
// either. So a value passes when it changes and either it is the first since a reset (a new
// file's bar back at 0), the full 1000, or PROGRESS_INTERVAL_MS have gone by since the last one
// let through. Portable: the caller gives the time.
#ifndef ZEV_PROGRESS_FILTER_H
#define ZEV_PROGRESS_FILTER_H

#include <stdint.h>

#define PROGRESS_INTERVAL_MS 50u
#define PROGRESS_FULL 1000u

struct ProgressFilter {
    uint32_t shown;    // the last value let through
    uint32_t shownAt;  // and when, in milliseconds
    int hasShown;      // 0 until a value has been let through since the last reset
};

// The next value is let through whatever it is.
void ResetProgressFilter(ProgressFilter* filter);
// 1 when permille is to be shown; nowMs is a millisecond clock that may wrap.
int PassProgress(ProgressFilter* filter, uint32_t permille, uint32_t nowMs);

#endif
