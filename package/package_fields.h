// The package's fields one by one: integers (little-endian), strings and raw bytes, read from a
// byte source at a cursor and written to a byte sink. Every block codec is made of these.
#ifndef ZEV_PACKAGE_FIELDS_H
#define ZEV_PACKAGE_FIELDS_H

#include <stdint.h>

#include "package/package_format.h"
#include "support/byte_stream.h"
#include "support/result_codes.h"

// Where the next field is read. Positions count from the package's first byte.
struct PackageCursor {
    ByteSource* source;
    uint32_t position;
};

// A package string: a length byte and that many code page 932 bytes. text is zero-terminated at
// length (a stored zero byte ends it earlier for the stub, which reads it as a C string).
struct PackageString {
    uint8_t length;
    char text[PACKAGE_STRING_MAX + 1];
};

// ERR_PACKAGE_READ when the source cannot give every byte; the cursor moves only past what was read.
ResultCode ReadPackageBytes(PackageCursor* cursor, void* destination, uint32_t size);
ResultCode ReadPackageU8(PackageCursor* cursor, uint8_t* value);
ResultCode ReadPackageU16(PackageCursor* cursor, uint16_t* value);
ResultCode ReadPackageU32(PackageCursor* cursor, uint32_t* value);
// The text is terminated before its bytes are read, so one cut short is terminated too.
ResultCode ReadPackageString(PackageCursor* cursor, PackageString* string);
// Bytes between the cursor and the trailer (0 when none are).
uint32_t BytesBeforeTrailer(const PackageCursor* cursor);

// ERR_WRITE when the sink refuses them.
ResultCode WritePackageBytes(ByteSink* sink, const void* data, uint32_t size);
ResultCode WritePackageU8(ByteSink* sink, uint8_t value);
ResultCode WritePackageU16(ByteSink* sink, uint16_t value);
ResultCode WritePackageU32(ByteSink* sink, uint32_t value);
ResultCode WritePackageString(ByteSink* sink, const PackageString* string);

// Little-endian values from bytes the caller holds; inline, as reference scans load one at nearly
// every byte.
inline uint16_t LoadU16(const uint8_t* bytes)
{
    return (uint16_t)(bytes[0] | bytes[1] << 8);
}

inline uint32_t LoadU32(const uint8_t* bytes)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // One load where the bytes are already in order: the shifts below are not always merged into
    // one, and -Os (the stub) does not inline them at all.
    uint32_t value;
    __builtin_memcpy(&value, bytes, sizeof value);
    return value;
#else
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
#endif
}

inline uint64_t LoadU64(const uint8_t* bytes)
{
    return (uint64_t)LoadU32(bytes) | (uint64_t)LoadU32(bytes + 4) << 32;
}

// Writes value's low `width` bytes, least significant first.
inline void StoreUnsigned(uint8_t* bytes, uint32_t width, uint32_t value)
{
    for (uint32_t i = 0; i < width; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

// A value of width bytes, 1 to 8.
inline uint64_t LoadUnsigned(const uint8_t* bytes, uint32_t width)
{
    uint64_t value = 0;
    for (uint32_t i = width; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

#endif
