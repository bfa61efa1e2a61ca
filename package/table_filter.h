// The table filter of a compact record (COMPACT_FLAG_TABLES): a program's base relocations and its
// function table list positions in the code, so when code moves every entry after the move changes,
// while the distances between neighbouring entries do not. Both files' tables are coded as those
// distances: the old file is read so, the record's stream holds the new file so, and the decoder
// converts it back on the way out. docs/COMPACT_RECORD.md ("Tables") has the rule. Portable, in
// place; the caller keeps the little state a conversion in pieces needs.
#ifndef ZEV_TABLE_FILTER_H
#define ZEV_TABLE_FILTER_H

#include <stdint.h>

// The header's flags byte: the record's old file and stream have their tables filtered; the header
// then goes on with the tables' places (TABLE_RANGES_SIZE bytes).
#define COMPACT_FLAG_TABLES 0x10u

#define TABLE_RELOCATIONS 0  // base relocations: 2-byte units
#define TABLE_FUNCTIONS 1    // a function table: 12-byte entries of begin, end and unwind data
#define TABLE_KINDS 2
// An entry of a function table is the largest unit a conversion in pieces holds back.
#define TABLE_UNIT_MAX 12u
#define TABLE_HELD_MAX (TABLE_UNIT_MAX - 1)
// Each file's ranges, old then new, each the offset and the length (uint32 little-endian).
#define TABLE_RANGES_SIZE (2u * TABLE_KINDS * 8u)

// Where one file's tables lie: [offset, offset + length) for each kind; length 0 for none. The
// ranges lie in the file and do not overlap (the caller checks both).
struct FileTables {
    uint32_t offset[TABLE_KINDS];
    uint32_t length[TABLE_KINDS];
};

// What converting back in order needs of the units before: the last one's raw values.
struct TableState {
    uint32_t previous[TABLE_KINDS][2];  // relocations: the unit; functions: the end and the unwind data
};

// Filters in place the units of `tables` that bytes[0, count) (the file's bytes from `position` on)
// hold whole, with the unit before them (none for a table's first). The others are left as they
// are: a caller that wants bytes [a, b) filtered passes from TABLE_UNIT_MAX * 2 before a to
// TABLE_UNIT_MAX after b (clipped to the file).
void FilterTables(uint8_t* bytes, uint32_t count, uint32_t position, const FileTables* tables);

// Converts back in place the filtered bytes[0, count), the file's bytes from `position` on, whose
// earlier bytes went through earlier calls with the same state (zeroed before the first). Returns
// how far it decided: count when `last` (a unit cut by the end of the file is left as it is), else
// the start of a unit these bytes do not hold whole (the next call starts there; at most
// TABLE_HELD_MAX bytes are left).
uint32_t UnfilterTables(uint8_t* bytes, uint32_t count, uint32_t position, const FileTables* tables,
                        TableState* state, bool last);

// The bytes of the header that place the tables: old, then new.
void StoreTableRanges(uint8_t out[TABLE_RANGES_SIZE], const FileTables* oldTables, const FileTables* newTables);
// Reads them back; false when a range lies outside its file or two of one file overlap.
bool LoadTableRanges(const uint8_t in[TABLE_RANGES_SIZE], uint32_t oldSize, uint32_t newSize, FileTables* oldTables,
                     FileTables* newTables);

#endif
