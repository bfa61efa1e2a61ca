// Packages for several old versions in the tests: the tables that bring an old tree of files to the
// new one, and where the versions block of a written package lies. Header-only, so that the native
// authoring tests and the Windows tests share it.
#ifndef ZEV_TESTS_MULTI_VERSION_H
#define ZEV_TESTS_MULTI_VERSION_H

#include <map>
#include <string>

#include "authoring/lib/memory_streams.h"
#include "authoring/lib/package_writer.h"
#include "package/package_blocks.h"

namespace zevtest {

// Relative name (code page 932) -> contents.
using VersionTree = std::map<std::string, std::string>;

// Updates (each a record of the new bytes), additions and removals from old to next; every new file
// gets the last-write time `time`.
inline zev::VersionTables VersionTablesFor(const std::string& version, const VersionTree& old, const VersionTree& next,
                                           uint64_t time)
{
    auto bytes = [](const std::string& text) { return zev::Bytes(text.begin(), text.end()); };
    zev::VersionTables tables;
    tables.version = version;
    for (const auto& [name, text] : next) {
        auto found = old.find(name);
        if (found == old.end()) {
            tables.adds.push_back(zev::AddEntry{name, time, bytes(text)});
            continue;
        }
        zev::UpdateEntry update;
        update.name = name;
        update.fingerprint = zev::Md5Of(found->second);
        update.lastWriteTime = time;
        update.record = zev::WriteDiffRecord(256, {zev::LiteralRange(bytes(text)), zev::EndOp()});
        tables.updates.push_back(update);
    }
    for (const auto& [name, text] : old)
        if (next.count(name) == 0) tables.deletes.push_back({name, zev::Md5Of(text)});
    return tables;
}

// The offset of the versions block of a package for several old versions, its contents in
// versions; 0 when the blocks before it cannot be read.
inline uint32_t VersionsBlockAt(const zev::Bytes& package, VersionsBlock* versions)
{
    ByteSource source;
    zev::BytesSourceInit(&source, package);
    PackageCursor cursor = {&source, 0};
    PackageHeaderBlock header;
    FolderSourceBlock folder;
    RunCheckBlock check;
    LaunchBlock launch;
    BlockAllocator memory;
    SystemAllocatorInit(&memory);
    ResultCode result = DecodePackageHeader(&cursor, &header);
    if (result == RESULT_OK) result = DecodeFolderSource(&cursor, &folder);
    if (result == RESULT_OK) result = DecodeRunCheck(&cursor, &check);
    if (result == RESULT_OK) result = DecodeLaunchBlock(&cursor, &memory, &launch);
    ReleaseBlock(&memory, launch.documentBefore);
    ReleaseBlock(&memory, launch.documentAfter);
    const uint32_t at = cursor.position;
    if (result == RESULT_OK) result = DecodeVersionsBlock(&cursor, versions);
    return result == RESULT_OK ? at : 0;
}

}  // namespace zevtest

#endif
