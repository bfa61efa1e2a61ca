// Reading the reference tables a compact record sends before its commands: the format, both
// files' section maps, the regions and the ranges marked as tables of offsets. Portable; zevpack writes them
// (authoring/lib/compact_reference_tables).
#ifndef ZEV_COMPACT_REFERENCE_TABLES_H
#define ZEV_COMPACT_REFERENCE_TABLES_H

#include <stdint.h>

#include "package/compact_references.h"
#include "package/range_decoder.h"
#include "support/result_codes.h"

// Reads the tables into references (which CompactReferencesInit has reset). ERR_BAD_DIFF for a
// format that is not an executable one, more sections, regions or marked ranges than the tables
// hold, a region outside either file, a marked range outside the old file or of an unknown kind,
// or a coder failure; a section map that lies is taken as it is: it only makes
// predictions wrong.
ResultCode ReadCompactReferenceTables(RangeDecoder* coder, CompactReferences* references, uint32_t oldSize,
                                      uint32_t newSize);

#endif
