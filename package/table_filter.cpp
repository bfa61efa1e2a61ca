#include "package/table_filter.h"

namespace {

const uint32_t kUnitSize[TABLE_KINDS] = {2, TABLE_UNIT_MAX, 8};

// A relocation's 12-bit offset in its page is coded as the distance from the unit before when both
// have the same type; anything else (a block's page and size, padding) stays as it is. The type is
// never changed, so both directions decide alike.
void ConvertRelocation(uint8_t* unit, uint32_t previous[2], uint32_t sign)
{
    const uint32_t in = LoadU16(unit);
    uint32_t out = in;
    if ((in & 0xF000) != 0 && (in & 0xF000) == (previous[0] & 0xF000))
        out = (in & 0xF000) | ((in + sign * previous[0]) & 0x0FFF);
    previous[0] = sign == 1 ? out : in;
    StoreUnsigned(unit, 2, out);
}

// A function's begin is coded from the end of the one before, its end from its begin, its unwind
// data from the one before's.
void ConvertFunction(uint8_t* unit, uint32_t previous[2], uint32_t sign)
{
    const bool raw = sign == 1;
    const uint32_t begin = LoadU32(unit), end = LoadU32(unit + 4), unwind = LoadU32(unit + 8);
    const uint32_t outBegin = begin + sign * previous[0];
    const uint32_t outEnd = end + sign * (raw ? outBegin : begin);
    const uint32_t outUnwind = unwind + sign * previous[1];
    previous[0] = raw ? outEnd : end;
    previous[1] = raw ? outUnwind : unwind;
    StoreUnsigned(unit, 4, outBegin);
    StoreUnsigned(unit + 4, 4, outEnd);
    StoreUnsigned(unit + 8, 4, outUnwind);
}

// A string's offset is coded from where the string before ended (past its terminating zero), which
// is where the next one starts in every catalog the usual tools write; its length stays.
void ConvertCatalogEntry(uint8_t* unit, uint32_t previous[2], uint32_t sign)
{
    const uint32_t length = LoadU32(unit), offset = LoadU32(unit + 4);
    const uint32_t out = offset + sign * previous[0];
    previous[0] = (sign == 1 ? out : offset) + length + 1;
    StoreUnsigned(unit + 4, 4, out);
}

void ConvertUnit(uint32_t kind, uint8_t* unit, uint32_t previous[2], uint32_t sign)
{
    if (kind == TABLE_RELOCATIONS)
        ConvertRelocation(unit, previous, sign);
    else if (kind == TABLE_FUNCTIONS)
        ConvertFunction(unit, previous, sign);
    else
        ConvertCatalogEntry(unit, previous, sign);
}

}  // namespace

uint32_t ConvertTables(uint8_t* bytes, uint32_t count, uint32_t position, const FileTables* tables, TableState* state,
                       TableDirection direction, bool last)
{
    const uint32_t sign = direction == TABLES_RAW ? 1u : 0xFFFFFFFFu;
    uint32_t decided = count;
    for (uint32_t kind = 0; kind < TABLE_KINDS; ++kind) {
        const uint32_t size = kUnitSize[kind], start = tables->offset[kind], units = tables->length[kind] / size;
        // The units held whole: from the first at or after position to the last before the end.
        uint32_t k = position > start ? (position - start + size - 1) / size : 0;
        uint32_t end = position + count > start ? (position + count - start) / size : 0;
        if (end > units) end = units;
        uint32_t* previous = state->previous[kind];
        if (direction == TABLES_FILTERED && k != 0 && k < end) {
            // The unit before the first one held is not: the first is left, and converting a copy
            // of it leaves its raw values for the next.
            uint8_t copy[TABLE_UNIT_MAX];
            for (uint32_t i = 0; i < size; ++i) copy[i] = bytes[start + k * size - position + i];
            ConvertUnit(kind, copy, previous, sign);
            ++k;
        }
        for (; k < end; ++k) {
            if (k == 0) previous[0] = previous[1] = 0;
            ConvertUnit(kind, bytes + (start + k * size - position), previous, sign);
        }
        // A unit begun and not ended here waits for the next call; tables do not overlap, so no
        // other unit lies after it.
        const uint32_t next = start + end * size;
        if (direction == TABLES_RAW && !last && end < units && next >= position && next < position + count)
            decided = next - position;
    }
    return decided;
}

bool TableRangesFit(const FileTables* tables, uint32_t fileSize)
{
    const uint32_t* offset = tables->offset;
    const uint32_t* length = tables->length;
    for (uint32_t kind = 0; kind < TABLE_KINDS; ++kind)
        if (offset[kind] > fileSize || length[kind] > fileSize - offset[kind]) return false;
    // Each range ends within the file, so no sum below wraps.
    for (uint32_t a = 0; a < TABLE_KINDS; ++a)
        for (uint32_t b = a + 1; b < TABLE_KINDS; ++b)
            if (length[a] != 0 && length[b] != 0 && offset[a] < offset[b] + length[b] &&
                offset[b] < offset[a] + length[a])
                return false;
    return true;
}

ResultCode ReadTableRanges(PackageCursor* cursor, uint32_t flags, uint32_t oldSize, uint32_t newSize,
                           FileTables* oldTables, FileTables* newTables)
{
    FileTables* files[2] = {oldTables, newTables};
    const uint32_t sizes[2] = {oldSize, newSize};
    for (uint32_t group = 0; group < TABLE_FLAG_GROUPS; ++group) {
        if ((flags & TableGroupFlag(group)) == 0) continue;
        for (uint32_t f = 0; f < 2; ++f)
            for (uint32_t kind = TableGroupFirstKind(group); kind < TableGroupEndKind(group); ++kind) {
                ResultCode result = ReadPackageU32(cursor, &files[f]->offset[kind]);
                if (result == RESULT_OK) result = ReadPackageU32(cursor, &files[f]->length[kind]);
                if (result != RESULT_OK) return result;
            }
    }
    for (uint32_t f = 0; f < 2; ++f)
        if (!TableRangesFit(files[f], sizes[f])) return ERR_BAD_DIFF;
    return RESULT_OK;
}

const uint8_t* ReadFilteredBytes(ByteSource* file, uint32_t position, uint32_t size, const FileTables* tables,
                                 uint8_t* buffer)
{
    const uint32_t before = position < 2 * TABLE_UNIT_MAX ? position : 2 * TABLE_UNIT_MAX;
    uint32_t after = file->size - position - size;
    if (after > TABLE_UNIT_MAX) after = TABLE_UNIT_MAX;
    const uint32_t from = position - before, count = before + size + after;
    if (!SourceRead(file, from, buffer, count)) return 0;
    TableState scratch;
    ConvertTables(buffer, count, from, tables, &scratch, TABLES_FILTERED, true);
    return buffer + before;
}
