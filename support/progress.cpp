#include "support/progress.h"

DWORD ProgressValue(DWORD done, DWORD total)
{
    if (total == 0) return 0;
    double value = (double)done / (double)total * 1000.0;
    // A record longer than its stated size may report far above 1000; keep the conversion defined.
    if (value >= 2147483647.0) return 0x7FFFFFFF;
    return (DWORD)value;
}
