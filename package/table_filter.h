// The table filter of a compact record (COMPACT_FLAG_TABLES, COMPACT_FLAG_CATALOG): a program's base
// relocations and its function table list positions in the code, and a message catalog's string
// tables list where each string lies, so when code or text moves every entry after the move
// changes, while the distances between neighbouring entries do not. Both files' tables are coded
// as those distances: the old file is read so, the record's stream holds the new file so, and the
// decoder converts it back on the way out. docs/COMPACT_RECORD.md ("Tables") has the rule.
// Portable, in place; the caller keeps the little state a conversion in pieces needs.
#ifndef ZEV_TABLE_FILTER_H
#define ZEV_TABLE_FILTER_H

#include <stdint.h>

#include "package/package_fields.h"
#include "support/byte_stream.h"
#include "support/result_codes.h"

// The header's flags byte: the record's old file and stream have a program's tables filtered; the
// header then goes on with their places (TablePlacesSize).
#define COMPACT_FLAG_TABLES 0x10u
// The same for a message catalog's string tables; their places follow those of flag 16 when both
// are set.
#define COMPACT_FLAG_CATALOG 0x20u
#define COMPACT_FLAGS_OF_TABLES (COMPACT_FLAG_TABLES | COMPACT_FLAG_CATALOG)

#define TABLE_RELOCATIONS 0  // base relocations: 2-byte units
#define TABLE_FUNCTIONS 1    // a function table: 12-byte entries of begin, end and unwind data
#define TABLE_CATALOG 2      // a message catalog's string tables: 8-byte entries of length and offset
#define TABLE_KINDS 3
// An entry of a function table is the largest unit a conversion in pieces holds back.
#define TABLE_UNIT_MAX 12u
#define TABLE_HELD_MAX (TABLE_UNIT_MAX - 1)
// The header places the tables flag by flag: flag 16's kinds (relocations, then functions), then
// flag 32's (the catalog); for each flag the old file's ranges, then the new one's, each kind's
// offset then length (uint32 little-endian).
#define TABLE_FLAG_GROUPS 2u
inline uint32_t TableGroupFlag(uint32_t group) { return COMPACT_FLAG_TABLES << group; }
inline uint32_t TableGroupFirstKind(uint32_t group) { return group == 0 ? TABLE_RELOCATIONS : TABLE_CATALOG; }
inline uint32_t TableGroupEndKind(uint32_t group) { return group == 0 ? TABLE_CATALOG : TABLE_KINDS; }
inline uint32_t TableFlagOfKind(uint32_t kind) { return kind < TABLE_CATALOG ? COMPACT_FLAG_TABLES : COMPACT_FLAG_CATALOG; }
// The bytes of places the table flags among `flags` put in the header.
inline uint32_t TablePlacesSize(uint32_t flags)
{
    uint32_t size = 0;
    for (uint32_t group = 0; group < TABLE_FLAG_GROUPS; ++group)
        if (flags & TableGroupFlag(group)) size += 2u * 8u * (TableGroupEndKind(group) - TableGroupFirstKind(group));
    return size;
}

// Where one file's tables lie: [offset, offset + length) for each kind; length 0 for none. The
// ranges lie in the file and do not overlap (the caller checks both).
struct FileTables {
    uint32_t offset[TABLE_KINDS];
    uint32_t length[TABLE_KINDS];
};

// What a conversion in order carries from one unit to the next: the raw values of the unit before.
struct TableState {
    // relocations: the unit; functions: the end and the unwind data; catalog: where the next string
    // would start
    uint32_t previous[TABLE_KINDS][2];
};

enum TableDirection {
    TABLES_FILTERED = 0,  // what both sides do to the old file, and the encoder to the new one
    TABLES_RAW = 1,       // what the decoder does to the stream
};

// Converts in place bytes[0, count), the file's bytes from `position` on (position + count at most
// the file's size), the units of `tables` they hold whole.
// TABLES_FILTERED: a unit is filtered when the unit before it (none for a table's first) is held
// whole too; the others are left as they are, so a caller that wants bytes [a, b) filtered passes
// from 2 * TABLE_UNIT_MAX before a to TABLE_UNIT_MAX after b (clipped to the file). state is
// scratch. Returns count.
// TABLES_RAW: the bytes before `position` went through earlier calls with the same state (zeroed
// before the first). Returns how far it decided: count when `last` (the file ends with these
// bytes), else the start of a unit these bytes do not hold whole (the next call starts there; at
// most TABLE_HELD_MAX bytes are left).
uint32_t ConvertTables(uint8_t* bytes, uint32_t count, uint32_t position, const FileTables* tables, TableState* state,
                       TableDirection direction, bool last);

// What ReadFilteredBytes reads around the bytes asked for: the units its filtered bytes depend on.
#define TABLE_READ_MARGIN (3u * TABLE_UNIT_MAX)

// Reads bytes [position, position + size) of file (which holds them) into buffer, which has
// TABLE_READ_MARGIN bytes more, with the tables filtered. Returns where position's byte is in
// buffer; 0 when the read fails.
const uint8_t* ReadFilteredBytes(ByteSource* file, uint32_t position, uint32_t size, const FileTables* tables,
                                 uint8_t* buffer);

// Whether a file of fileSize bytes holds each of the ranges, and they do not overlap.
bool TableRangesFit(const FileTables* tables, uint32_t fileSize);

// Reads the header's ranges at cursor for the table flags among `flags` (the others stay zero).
// ERR_BAD_DIFF when one of a file's does not fit it.
ResultCode ReadTableRanges(PackageCursor* cursor, uint32_t flags, uint32_t oldSize, uint32_t newSize,
                           FileTables* oldTables, FileTables* newTables);

#endif
