// Reads a package (alone, or appended to the stub) back into a PackageDefinition, field by field in
// the updater's order, refusing anything the updater would stumble over.
#ifndef ZEV_AUTHORING_PACKAGE_PARSE_H
#define ZEV_AUTHORING_PACKAGE_PARSE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/lib/package_writer.h"

namespace zev {

class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredData {
    uint32_t offset = 0;  // from the package's first byte
    uint32_t size = 0;
};

struct ParsedPackage {
    bool selfExtracting = false;  // the package follows a stub of PACKAGE_OFFSET bytes
    uint64_t packageSize = 0;     // body and trailer
    uint64_t headerSize = 0;      // header and tables
    Digest storedDigest{};
    Digest computedDigest{};
    bool digestOk = false;
    PackageDefinition definition;             // records in updates[].record, added bytes in adds[].data
    std::vector<StoredData> updateData, addData;
};

// Throws PackageError for a file that holds no package or a package that cannot be read in full.
// A wrong digest is reported in digestOk, not thrown.
ParsedPackage ParsePackage(const Bytes& file);
ParsedPackage ReadPackageFile(const std::string& path);

}  // namespace zev

#endif
