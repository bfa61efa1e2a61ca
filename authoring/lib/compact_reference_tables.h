// The reference tables of a compact record, zevpack's side: whether a pair of files gets them, the
// regions that pair old bytes with new ones, and their coding (package/compact_reference_tables
// reads them back).
#ifndef ZEV_AUTHORING_COMPACT_REFERENCE_TABLES_H
#define ZEV_AUTHORING_COMPACT_REFERENCE_TABLES_H

#include <vector>

#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/range_encoder.h"
#include "package/compact_references.h"

namespace zev {

// Fills references' tables (after CompactReferencesInit) when both files are program images of
// the same kind; false leaves the record plain.
bool PrepareCompactReferences(const Bytes& oldData, const Bytes& newData, const std::vector<CompactCommand>& found,
                              CompactReferences* references);

void WriteCompactReferenceTables(RangeEncoder* coder, CompactReferences* references);

}  // namespace zev

#endif
