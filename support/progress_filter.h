// Lets a progress value through only when it differs from the last one let through: the display
// shows the value itself, so an equal one would change nothing on screen but still cost a message
// to the dialog. A record of many small operations reports far more often than its per-mille
// value changes. Portable.
#ifndef ZEV_PROGRESS_FILTER_H
#define ZEV_PROGRESS_FILTER_H

#include <stdint.h>

struct ProgressFilter {
    uint32_t shown;  // the last value let through
    int hasShown;    // 0 until a value has been let through since the last reset
};

// The next value is let through whatever it is: the display was reset (a new file's bar at 0).
void ResetProgressFilter(ProgressFilter* filter);
// 1 when permille is to be shown.
int PassProgress(ProgressFilter* filter, uint32_t permille);

#endif
