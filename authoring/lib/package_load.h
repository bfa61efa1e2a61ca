// Reads a package (alone, or appended to the stub) into a PackageDefinition with the decoders of
// package/, block by block in the updater's order, and decodes its difference records in memory
// with the updater's own decoder. Whatever the updater would refuse is refused here too.
#ifndef ZEV_AUTHORING_PACKAGE_LOAD_H
#define ZEV_AUTHORING_PACKAGE_LOAD_H

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/lib/package_writer.h"
#include "package/classic_record.h"
#include "package/compact_record.h"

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
    uint32_t certificateOffset = 0;  // a signed update's certificate table behind the package; 0: none
    uint32_t certificateSize = 0;
    // The stub's execution level as its manifest spells it ("requireAdministrator"; empty: none),
    // and whether the image's checksum is the one its whole file gives. Set only when the stub is
    // a Windows program.
    bool stubIsImage = false;
    std::string executionLevel;
    uint32_t imageChecksum = 0;
    uint32_t computedImageChecksum = 0;
    uint64_t headerSize = 0;      // header and tables (with several old versions: to the end of the last section)
    Digest storedDigest{};
    Digest computedDigest{};
    bool digestOk = false;
    PackageDefinition definition;  // records in updates[].record, added data in adds[].data (as adds[].storage says)
    std::vector<StoredData> updateData, addData;
    // PACKAGE_MULTI_VERSION: where each old version's tables section and its entries' data lie (as
    // definition.versions is ordered), and where the new version's section starts.
    struct VersionData {
        uint32_t tablesOffset = 0;
        std::vector<StoredData> updateData, addData;
    };
    std::vector<VersionData> versionData;
    uint32_t newVersionOffset = 0;
};

// One old version of a PACKAGE_MULTI_VERSION package as a package for that version alone: the
// header (the version's text as its old version) and the version's four tables, whose base indexes
// count within them.
PackageDefinition VersionAsPackage(const PackageDefinition& definition, size_t version);

// Throws PackageError for a file that holds no package or a package the updater could not read.
// A wrong digest is reported in digestOk, not thrown.
ParsedPackage ParsePackage(const Bytes& file);
ParsedPackage ReadPackageFile(const std::string& path);

enum class RecordKind { Classic, Compact, Unknown };

// What decoding one difference record gave.
struct DecodedRecord {
    bool ok = false;
    std::string error;                   // why the record was refused
    Bytes output;                        // the new file as far as it got (empty without the old file)
    uint16_t version = 0;
    RecordKind kind = RecordKind::Unknown;  // by version, once the magic was read
    uint64_t newSize = 0;                // bytes the record produces (a compact record: its header says)
    // Whether every operation was decoded. Without the old file a compact record, whose coding
    // follows the old file's bytes, is read only as far as its header, and the counts stay 0.
    bool contentsDecoded = true;
    // Classic records.
    uint32_t blockSize = 0;
    uint64_t consumed = 0;               // record bytes read, header and OP_END included
    std::array<uint64_t, OP_PASSED_OVER + 1> opCounts{};  // by opcode; OP_PASSED_OVER: every one above
    // Compact records.
    CompactRecordInfo compact{};
};

// The name of the old file an add entry's base index names (update entries, then delete entries,
// then kept entries); null when it names none.
const std::string* BaseName(const PackageDefinition& definition, uint32_t baseIndex);

// "classic", "compact" or "unknown".
const char* RecordKindName(RecordKind kind);

// Decodes record[0, size) as the updater does, against oldData, or without an old file when oldData
// is null (a classic record's copies are counted, not made; a compact record's header alone is
// read). Refused as well: a classic record that reads past size or does not end exactly there.
DecodedRecord DecodeRecord(const uint8_t* record, size_t size, const Bytes* oldData);

}  // namespace zev

#endif
