/*
 * Converts package fields between bytes and values. Every reader goes through ReadPackageBytes,
 * which moves the cursor only when the read succeeds. Every writer goes through WritePackageBytes,
 * and integers are written least significant byte first, so a value written here reads back the
 * same.
 */
#include "package/package_fields.h"

ResultCode ReadPackageBytes(PackageCursor* cursor, void* destination, uint32_t size)
{
    if (!SourceRead(cursor->source, cursor->position, destination, size)) return ERR_PACKAGE_READ;
    cursor->position += size;
    return RESULT_OK;
}

ResultCode ReadPackageU8(PackageCursor* cursor, uint8_t* value)
{
    return ReadPackageBytes(cursor, value, 1);
}

ResultCode ReadPackageU16(PackageCursor* cursor, uint16_t* value)
{
    uint8_t bytes[2];
    ResultCode result = ReadPackageBytes(cursor, bytes, sizeof(bytes));
    // Example: the bytes 0x34, 0x12 give 0x1234.
    if (result == RESULT_OK) *value = (uint16_t)(bytes[0] | bytes[1] << 8);
    return result;
}

ResultCode ReadPackageU32(PackageCursor* cursor, uint32_t* value)
{
    uint8_t bytes[4];
    ResultCode result = ReadPackageBytes(cursor, bytes, sizeof(bytes));
    if (result == RESULT_OK) *value = LoadU32(bytes);
    return result;
}

ResultCode ReadPackageString(PackageCursor* cursor, PackageString* string)
{
    // Cleared first, so a failed length read leaves an empty string.
    string->length = 0;
    string->text[0] = '\0';
    ResultCode result = ReadPackageU8(cursor, &string->length);
    if (result != RESULT_OK) return result;
    // length is a byte, at most PACKAGE_STRING_MAX, so this index always lies within text.
    string->text[string->length] = '\0';
    return ReadPackageBytes(cursor, string->text, string->length);
}

uint32_t BytesBeforeTrailer(const PackageCursor* cursor)
{
    uint32_t size = cursor->source->size;
    // A source smaller than the trailer counts as having no body, so end is 0 and does not wrap.
    uint32_t end = size >= PACKAGE_DIGEST_SIZE ? size - PACKAGE_DIGEST_SIZE : 0;
    // Example: size 100 and position 80 give end 84, so 4 bytes are left; position 90 gives 0.
    return end > cursor->position ? end - cursor->position : 0;
}

ResultCode WritePackageBytes(ByteSink* sink, const void* data, uint32_t size)
{
    return SinkWrite(sink, data, size) ? RESULT_OK : ERR_WRITE;
}

ResultCode WritePackageU8(ByteSink* sink, uint8_t value)
{
    return WritePackageBytes(sink, &value, 1);
}

ResultCode WritePackageU16(ByteSink* sink, uint16_t value)
{
    uint8_t bytes[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    return WritePackageBytes(sink, bytes, sizeof(bytes));
}

ResultCode WritePackageU32(ByteSink* sink, uint32_t value)
{
    uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
    return WritePackageBytes(sink, bytes, sizeof(bytes));
}

ResultCode WritePackageString(ByteSink* sink, const PackageString* string)
{
    ResultCode result = WritePackageU8(sink, string->length);
    // The text is not written when the length byte was refused.
    return result == RESULT_OK ? WritePackageBytes(sink, string->text, string->length) : result;
}
