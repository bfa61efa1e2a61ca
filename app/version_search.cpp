#include "app/version_search.h"

#include "engine/old_file_verifier.h"

namespace {

// A file that is there but not as this version has it: the folder may hold another version.
BOOL IsOtherVersion(ResultCode result)
{
    return result == ERR_OLD_MISSING || result == ERR_OLD_MD5_MISMATCH || result == ERR_OLD_DATE_SIZE_MISMATCH;
}

// Every record and stored file a section names lies before the trailer: the search reads sections
// that the run may never apply, and a lie in one is refused before anything changes.
ResultCode CheckDataRanges(const VersionSearch* search)
{
    PackageCursor start = {search->cursor->source, 0};
    const uint64_t end = BytesBeforeTrailer(&start);
    for (int table = TABLE_UPDATE; table <= TABLE_ADD; ++table) {
        PtrList* list = search->tables[table];
        for (int index = 0; index < PtrListCount(list); ++index) {
            const FileEntry* entry = (const FileEntry*)PtrListGet(list, index);
            if ((uint64_t)entry->dataOffset + entry->dataSize > end) return ERR_PACKAGE_READ;
        }
    }
    return RESULT_OK;
}

ResultCode ReadSection(const VersionSearch* search, uint32_t offset)
{
    ReleaseEntryTables(search->memory, search->tables);
    search->cursor->position = offset;
    ResultCode result = ReadEntryTables(search->cursor, search->app, search->memory, search->header, search->tables);
    return result == RESULT_OK ? CheckDataRanges(search) : result;
}

ResultCode CheckSection(const VersionSearch* search)
{
    PtrList** tables = search->tables;
    return VerifyOldFiles(search->update, tables[TABLE_UPDATE], tables[TABLE_DELETE], search->header->verificationMode,
                          tables[TABLE_KEPT]);
}

// The new version's section lists only files to check.
ResultCode CheckNewVersion(const VersionSearch* search, uint32_t offset)
{
    ResultCode result = ReadSection(search, offset);
    const PackageHeader* header = search->header;
    if (result != RESULT_OK) return result;
    if (header->updateCount != 0 || header->addCount != 0 || header->deleteCount != 0) return ERR_PACKAGE_READ;
    if (PtrListCount(search->tables[TABLE_KEPT]) == 0) return ERR_NO_OLD_VERSION;
    result = CheckSection(search);
    if (IsOtherVersion(result)) return ERR_NO_OLD_VERSION;
    return result == RESULT_OK ? RESULT_ALREADY_NEW : result;
}

ResultCode SearchVersions(const VersionSearch* search, const VersionsBlock* versions)
{
    for (int index = 0; index < versions->count; ++index) {
        const OldVersionEntry* version = &versions->versions[index];
        ResultCode result = ReadSection(search, version->tablesOffset);
        if (result == RESULT_OK) result = CheckSection(search);
        if (result == RESULT_OK) lstrcpyA(search->app->oldVersion, version->text.text);
        if (!IsOtherVersion(result)) return result;
    }
    ResultCode result = CheckNewVersion(search, versions->newVersionOffset);
    // The missing files met on the way are no failure of the run's own.
    if (result == RESULT_ALREADY_NEW || result == ERR_NO_OLD_VERSION) search->update->systemError = 0;
    return result;
}

}  // namespace

ResultCode FindInstalledVersion(const VersionSearch* search)
{
    VersionsBlock versions;
    ResultCode result = DecodeVersionsBlock(search->cursor, &versions);
    if (result != RESULT_OK) return result;
    FingerprintMemo memo;
    FingerprintMemoInit(&memo, search->memory);
    search->update->fingerprints = &memo;
    result = SearchVersions(search, &versions);
    search->update->fingerprints = NULL;
    FingerprintMemoEnd(&memo);
    return result;
}
