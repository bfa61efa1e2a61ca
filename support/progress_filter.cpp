#include "support/progress_filter.h"

void ResetProgressFilter(ProgressFilter* filter)
{
    filter->shown = 0;
    filter->hasShown = 0;
}

int PassProgress(ProgressFilter* filter, uint32_t permille)
{
    if (filter->hasShown && filter->shown == permille) return 0;
    filter->shown = permille;
    filter->hasShown = 1;
    return 1;
}
