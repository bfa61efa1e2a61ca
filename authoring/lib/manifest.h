// The update manifest (TOML): every header field of the package, read and checked.
#ifndef ZEV_AUTHORING_MANIFEST_H
#define ZEV_AUTHORING_MANIFEST_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/lib/execution_level.h"
#include "authoring/lib/package_writer.h"
#include "authoring/lib/signing.h"

namespace zev {

// Thrown for any fault in a manifest; what() names the manifest file and the field.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Target folder length assumed when checking that names fit the updater's 260-byte paths and the
// folder is not known in advance ("C:\Program Files\Vendor\Product Name\" and then some).
constexpr uint32_t kDefaultTypicalFolderLength = 64;

// Which difference records zevpack writes: compact records (and added files stored as records where
// that is smaller), or classic records only in a package any updater of the format reads.
enum class RecordFormat { Compact, Classic };

// One old release named by a [[from]] table: the package brings its tree to the new version.
struct OldRelease {
    std::string version;  // code page 932, as it names the backups
    std::string tree;     // the release's folder (UTF-8), absolute or as given relative to the manifest
};

struct Manifest {
    // Header fields in code page 932, ready for the package: title, versions, copyright,
    // password, folder source, running check, launch program, documents, verification mode.
    // The three tables stay empty here.
    PackageDefinition header;
    RecordFormat recordFormat = RecordFormat::Compact;
    uint32_t blockSize = 0;  // 0: automatic (classic records)
    uint32_t operationCost = 0;  // record bytes one operation is worth (apply speed against size)
    std::vector<std::string> excludes;
    // Bytes that the target folder (with its final backslash) is expected to take in a full path.
    uint32_t folderLength = kDefaultTypicalFolderLength;
    SigningSettings signing;  // [signing]: sign the update after it is written
    // The rights the update asks for when it starts: products in folders that only administrators
    // write to are the usual case.
    ExecutionLevel executionLevel = ExecutionLevel::Administrator;
    // [[from]]: the old releases in the order the updater tries them; empty when the old tree is
    // given with --old and its version with old_version. header.oldVersion is then their versions
    // joined by ", " (what the updater shows until it has found the installed one).
    std::vector<OldRelease> from;
};

// Reads a manifest file; documents are found relative to the manifest's folder.
Manifest LoadManifest(const std::string& path);
// Reads manifest text; `name` is used in messages, `baseFolder` to find documents.
Manifest ParseManifest(const std::string& text, const std::string& name, const std::string& baseFolder);

}  // namespace zev

#endif
