/*
 * Produces bytes of the shifted views of an old file. ReadShiftedOldBytes splits a view position
 * into a view number and a file offset, then reads the bytes with one following byte.
 * ShiftOldBytes then shifts them in place.
 */
#include "package/shifted_old.h"

void ShiftOldBytes(uint8_t* bytes, uint32_t count, uint32_t shift, uint8_t next)
{
    if (shift == 0 || count == 0) return;
    // Each byte takes its top bits from the one after it, which is still unshifted.
    for (uint32_t i = 0; i + 1 < count; ++i) bytes[i] = (uint8_t)((bytes[i] | bytes[i + 1] << 8) >> shift);
    bytes[count - 1] = (uint8_t)((bytes[count - 1] | next << 8) >> shift);
}

const uint8_t* ReadShiftedOldBytes(ByteSource* file, uint32_t position, uint32_t* size, uint8_t* buffer)
{
    // Example: for a file of 100 bytes, position 250 is view 2 at offset 50.
    const uint32_t shift = position / file->size, at = position % file->size;
    if (*size > file->size - at) *size = file->size - at;
    // One extra byte is read when the file goes on, so the last byte gets its top bits; at the
    // file's end zeros fill them instead.
    const uint32_t count = *size + (at + *size < file->size ? 1 : 0);
    if (!SourceRead(file, at, buffer, count)) return 0;
    ShiftOldBytes(buffer, *size, shift, count > *size ? buffer[*size] : 0);
    return buffer;
}
