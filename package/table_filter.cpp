#include "package/table_filter.h"

namespace {

const uint32_t kUnitSize[TABLE_KINDS] = {2, TABLE_UNIT_MAX};

uint32_t Load(const uint8_t* bytes, uint32_t size)
{
    uint32_t value = 0;
    for (uint32_t i = size; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

void Store(uint8_t* bytes, uint32_t size, uint32_t value)
{
    for (uint32_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

// A relocation's 12-bit offset in its page is coded as the distance from the one before when both
// have the same type; anything else (a block's page and size, padding) stays as it is, and since
// the type is never changed both directions decide alike.
bool SameType(uint32_t unit, uint32_t previous)
{
    return (unit & 0xF000) != 0 && (unit & 0xF000) == (previous & 0xF000);
}

void FilterUnit(uint32_t kind, uint8_t* unit, const uint32_t previous[2])
{
    if (kind == TABLE_RELOCATIONS) {
        uint32_t value = Load(unit, 2);
        if (SameType(value, previous[0])) Store(unit, 2, (value & 0xF000) | ((value - previous[0]) & 0x0FFF));
        return;
    }
    // A function's begin from the end of the one before, its end from its begin, its unwind data
    // from the one before's.
    uint32_t begin = Load(unit, 4), end = Load(unit + 4, 4), unwind = Load(unit + 8, 4);
    Store(unit, 4, begin - previous[0]);
    Store(unit + 4, 4, end - begin);
    Store(unit + 8, 4, unwind - previous[1]);
}

// Converts one unit back; leaves in previous what the next one needs.
void UnfilterUnit(uint32_t kind, uint8_t* unit, uint32_t previous[2])
{
    if (kind == TABLE_RELOCATIONS) {
        uint32_t value = Load(unit, 2);
        if (SameType(value, previous[0])) value = (value & 0xF000) | ((value + previous[0]) & 0x0FFF);
        Store(unit, 2, value);
        previous[0] = value;
        return;
    }
    uint32_t begin = Load(unit, 4) + previous[0];
    uint32_t end = Load(unit + 4, 4) + begin;
    uint32_t unwind = Load(unit + 8, 4) + previous[1];
    Store(unit, 4, begin);
    Store(unit + 4, 4, end);
    Store(unit + 8, 4, unwind);
    previous[0] = end;
    previous[1] = unwind;
}

// What a unit's conversion needs of the raw unit before it (none for a table's first).
void ValuesBefore(uint32_t kind, const uint8_t* unit, uint32_t index, uint32_t previous[2])
{
    previous[0] = previous[1] = 0;
    if (index == 0) return;
    if (kind == TABLE_RELOCATIONS) {
        previous[0] = Load(unit - 2, 2);
        return;
    }
    previous[0] = Load(unit - 8, 4);
    previous[1] = Load(unit - 4, 4);
}

// The units of a table that [position, position + count) holds whole: [*first, *end).
void UnitsHeld(const FileTables* tables, uint32_t kind, uint32_t position, uint32_t count, uint32_t* first,
               uint32_t* end)
{
    const uint64_t size = kUnitSize[kind], start = tables->offset[kind], units = tables->length[kind] / size;
    const uint64_t from = position, to = (uint64_t)position + count;
    uint64_t a = from <= start ? 0 : (from - start + size - 1) / size;
    uint64_t b = to < start + size ? 0 : (to - start) / size;
    if (b > units) b = units;
    *first = (uint32_t)(a < b ? a : b);
    *end = (uint32_t)b;
}

}  // namespace

// Backwards, so that each unit still finds the one before it as it was.
void FilterTables(uint8_t* bytes, uint32_t count, uint32_t position, const FileTables* tables)
{
    for (uint32_t kind = 0; kind < TABLE_KINDS; ++kind) {
        uint32_t first, end;
        UnitsHeld(tables, kind, position, count, &first, &end);
        const uint32_t lowest = first == 0 ? 0 : first + 1;
        for (uint32_t k = end; k-- > lowest;) {
            uint8_t* unit = bytes + (tables->offset[kind] + k * kUnitSize[kind] - position);
            uint32_t previous[2];
            ValuesBefore(kind, unit, k, previous);
            FilterUnit(kind, unit, previous);
        }
    }
}

uint32_t UnfilterTables(uint8_t* bytes, uint32_t count, uint32_t position, const FileTables* tables,
                        TableState* state, bool last)
{
    uint32_t decided = count;
    for (uint32_t kind = 0; kind < TABLE_KINDS; ++kind) {
        uint32_t first, end;
        UnitsHeld(tables, kind, position, count, &first, &end);
        for (uint32_t k = first; k < end; ++k) {
            if (k == 0) state->previous[kind][0] = state->previous[kind][1] = 0;
            UnfilterUnit(kind, bytes + (tables->offset[kind] + k * kUnitSize[kind] - position), state->previous[kind]);
        }
        // A unit begun and not ended here waits for the next call; tables do not overlap, so no
        // other unit lies after it.
        const uint32_t next = tables->offset[kind] + end * kUnitSize[kind];
        if (!last && end < tables->length[kind] / kUnitSize[kind] && next >= position && next < position + count)
            decided = next - position;
    }
    return decided;
}

void StoreTableRanges(uint8_t out[TABLE_RANGES_SIZE], const FileTables* oldTables, const FileTables* newTables)
{
    const FileTables* files[2] = {oldTables, newTables};
    for (uint32_t f = 0; f < 2; ++f)
        for (uint32_t kind = 0; kind < TABLE_KINDS; ++kind) {
            Store(out, 4, files[f]->offset[kind]);
            Store(out + 4, 4, files[f]->length[kind]);
            out += 8;
        }
}

bool LoadTableRanges(const uint8_t in[TABLE_RANGES_SIZE], uint32_t oldSize, uint32_t newSize, FileTables* oldTables,
                     FileTables* newTables)
{
    FileTables* files[2] = {oldTables, newTables};
    const uint32_t sizes[2] = {oldSize, newSize};
    for (uint32_t f = 0; f < 2; ++f) {
        FileTables* tables = files[f];
        for (uint32_t kind = 0; kind < TABLE_KINDS; ++kind) {
            tables->offset[kind] = Load(in, 4);
            tables->length[kind] = Load(in + 4, 4);
            in += 8;
            if ((uint64_t)tables->offset[kind] + tables->length[kind] > sizes[f]) return false;
        }
        const uint32_t a = tables->offset[0], b = tables->offset[1];
        const uint32_t aEnd = a + tables->length[0], bEnd = b + tables->length[1];
        if (tables->length[0] != 0 && tables->length[1] != 0 && a < bEnd && b < aEnd) return false;
    }
    return true;
}
