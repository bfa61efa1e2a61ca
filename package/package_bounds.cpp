#include "package/package_bounds.h"

#include "package/package_fields.h"
#include "package/package_format.h"

// The few fields of the image headers that lead to the security data directory.
#define DOS_NEW_HEADER_FIELD 0x3C
#define PE_SIGNATURE_SIZE 4
#define COFF_HEADER_SIZE 20
#define OPTIONAL_MAGIC_PE32 0x10B
#define OPTIONAL_MAGIC_PE32_PLUS 0x20B
#define DIRECTORY_COUNT_PE32 92
#define DIRECTORY_COUNT_PE32_PLUS 108
#define DIRECTORY_SECURITY 4
#define DIRECTORY_ENTRY_SIZE 8
#define CERTIFICATE_ALIGNMENT 8
#define CERTIFICATE_HEADER_SIZE 8

namespace {

int ReadU32(ByteSource* image, uint32_t position, uint32_t* value)
{
    uint8_t bytes[4];
    if (!SourceRead(image, position, bytes, sizeof(bytes))) return 0;
    *value = LoadU32(bytes);
    return 1;
}

// The security directory's two words (file offset and size) as the stub's headers give them.
// The headers lie in the stub image; a position that does not is no directory at all.
int ReadSecurityDirectory(ByteSource* image, uint32_t* offset, uint32_t* size)
{
    uint32_t header;
    if (!ReadU32(image, DOS_NEW_HEADER_FIELD, &header) || header >= PACKAGE_OFFSET) return 0;
    uint8_t signature[PE_SIGNATURE_SIZE];
    if (!SourceRead(image, header, signature, sizeof(signature))) return 0;
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) return 0;

    uint32_t optional = header + PE_SIGNATURE_SIZE + COFF_HEADER_SIZE;
    uint8_t magic[2];
    if (!SourceRead(image, optional, magic, sizeof(magic))) return 0;
    uint32_t countField;
    if (LoadU16(magic) == OPTIONAL_MAGIC_PE32) countField = DIRECTORY_COUNT_PE32;
    else if (LoadU16(magic) == OPTIONAL_MAGIC_PE32_PLUS) countField = DIRECTORY_COUNT_PE32_PLUS;
    else return 0;

    uint32_t count;
    if (!ReadU32(image, optional + countField, &count) || count <= DIRECTORY_SECURITY) return 0;
    uint32_t entry = optional + countField + 4 + DIRECTORY_SECURITY * DIRECTORY_ENTRY_SIZE;
    if (entry + DIRECTORY_ENTRY_SIZE > PACKAGE_OFFSET) return 0;
    return ReadU32(image, entry, offset) && ReadU32(image, entry + 4, size);
}

// The table must sit behind the stub, aligned, and fill the file to its end; its first entry's
// length must fit in it. Each test is written so that no sum can wrap.
int IsCertificateTable(ByteSource* image, uint32_t offset, uint32_t size)
{
    if (size < CERTIFICATE_HEADER_SIZE || offset < PACKAGE_OFFSET) return 0;
    if (offset % CERTIFICATE_ALIGNMENT != 0) return 0;
    if (offset > image->size || size != image->size - offset) return 0;
    uint32_t firstLength;
    if (!ReadU32(image, offset, &firstLength)) return 0;
    return firstLength >= CERTIFICATE_HEADER_SIZE && firstLength <= size;
}

}  // namespace

void LocatePackage(ByteSource* image, PackageBounds* bounds)
{
    bounds->packageEnd = image->size;
    bounds->certificateOffset = 0;
    bounds->certificateSize = 0;
    // A file no longer than the stub holds no package to bound (and perhaps no headers to read).
    if (image->size <= PACKAGE_OFFSET) return;
    uint32_t offset, size;
    if (!ReadSecurityDirectory(image, &offset, &size) || !IsCertificateTable(image, offset, size)) return;
    bounds->packageEnd = offset;
    bounds->certificateOffset = offset;
    bounds->certificateSize = size;
}
