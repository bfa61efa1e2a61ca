/*
 * Writes a per-mille value as a percentage with one decimal.
 */
#include "ui/progress_text.h"

void FormatPercent(char* text, DWORD perMille)
{
    wsprintfA(text, "%u.%u%%", perMille / 10, perMille % 10);
}
