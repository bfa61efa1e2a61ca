#include "support/progress.h"

uint32_t ProgressValue(uint32_t done, uint32_t total)
{
    if (total == 0) return 0;
    double value = (double)done / (double)total * 1000.0;
    // A record longer than its stated size may report far above 1000; keep the conversion defined.
    if (value >= 2147483647.0) return 0x7FFFFFFF;
    return (uint32_t)value;
}
