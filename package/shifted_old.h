// The old file of a compact record read at every bit offset (COMPACT_FLAG_SHIFTED_OLD). A bit
// stream, such as compiler bitcode, whose fields move by a few bits when one before them changes
// length has its unchanged part at another bit offset than before: no byte matches. With the flag,
// the old bytes that commands read are eight views of the old file one after another, view s
// (0 to 7) the file as one little-endian number shifted right by s bits. Portable.
#ifndef ZEV_SHIFTED_OLD_H
#define ZEV_SHIFTED_OLD_H

#include <stdint.h>

#include "support/byte_stream.h"

#define COMPACT_FLAG_SHIFTED_OLD 0x40u
#define SHIFTED_OLD_VIEWS 8u
// The largest old file the flag allows: its views together stay within 32 bits of position.
#define SHIFTED_OLD_MAX (0xFFFFFFFFu / SHIFTED_OLD_VIEWS)

// Turns in place bytes[0, count) of the old file into the same bytes of view `shift`; `next` is the
// file's byte after them (0 past its end).
void ShiftOldBytes(uint8_t* bytes, uint32_t count, uint32_t shift, uint8_t next);

// Reads bytes of the views from `position` (below SHIFTED_OLD_VIEWS times file's size) into
// buffer, which has a byte more than *size: *size becomes what is left of the view, if less.
// Returns buffer; 0 when the read fails.
const uint8_t* ReadShiftedOldBytes(ByteSource* file, uint32_t position, uint32_t* size, uint8_t* buffer);

#endif
