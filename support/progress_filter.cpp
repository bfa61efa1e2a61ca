/*
 * Keeps the last value let through and its time, which PassProgress compares each new value
 * against.
 */
#include "support/progress_filter.h"

void ResetProgressFilter(ProgressFilter* filter)
{
    filter->shown = 0;
    filter->shownAt = 0;
    filter->hasShown = 0;
}

int PassProgress(ProgressFilter* filter, uint32_t permille, uint32_t nowMs)
{
    if (filter->hasShown) {
        if (filter->shown == permille) return 0;
        // Unsigned subtraction gives the elapsed time even after nowMs wraps; a repeated 1000 is
        // still stopped by the equality check above.
        if (permille != PROGRESS_FULL && nowMs - filter->shownAt < PROGRESS_INTERVAL_MS) return 0;
    }
    filter->shown = permille;
    filter->shownAt = nowMs;
    filter->hasShown = 1;
    return 1;
}
