#include "authoring/lib/message_catalog.h"

#include "package/package_fields.h"

namespace zev {
namespace {

constexpr uint32_t kCatalogMagic = 0x950412DEu;  // as a little-endian catalog's first four bytes read
constexpr uint32_t kHeaderSize = 28;             // magic, revision, count, the two tables', the hash table's
constexpr uint32_t kEntrySize = 8;               // length, offset

}  // namespace

bool FindCatalogEntries(const Bytes& data, uint32_t* offset, uint32_t* length)
{
    if (data.size() < kHeaderSize || data.size() > 0xFFFFFFFFu || LoadU32(&data[0]) != kCatalogMagic) return false;
    // Only major revision 0 is known; minor revisions add tables after these.
    if ((LoadU32(&data[4]) >> 16) != 0) return false;
    const uint64_t count = LoadU32(&data[8]), originals = LoadU32(&data[12]), translations = LoadU32(&data[16]);
    const uint64_t tableSize = count * kEntrySize;
    if (count == 0 || originals + tableSize > data.size() || translations + tableSize > data.size()) return false;
    if (originals < kHeaderSize || translations < kHeaderSize) return false;
    if (translations == originals + tableSize || originals == translations + tableSize) {
        *offset = uint32_t(originals < translations ? originals : translations);
        *length = uint32_t(2 * tableSize);
        return true;
    }
    if (originals < translations + tableSize && translations < originals + tableSize) return false;
    *offset = uint32_t(translations);
    *length = uint32_t(tableSize);
    return true;
}

}  // namespace zev
