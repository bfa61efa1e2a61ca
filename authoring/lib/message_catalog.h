// Message catalogs (the compiled translations of gettext, ".mo" files): where a catalog keeps the
// table of its strings' lengths and offsets, which a compact record codes as distances.
#ifndef ZEV_AUTHORING_MESSAGE_CATALOG_H
#define ZEV_AUTHORING_MESSAGE_CATALOG_H

#include <cstdint>

#include "authoring/lib/memory_streams.h"

namespace zev {

// The bytes of a little-endian catalog's string tables: the originals' and the translations' when
// they lie one after the other (as the usual tools write them), else the translations' alone.
// False, with nothing set, when data is not such a catalog or its header points outside it.
bool FindCatalogEntries(const Bytes& data, uint32_t* offset, uint32_t* length);

}  // namespace zev

#endif
