/*
 * Stores what the package's decoded blocks hold into the run. ReadPackageHeader puts the texts,
 * with their defaults, and the digest into the AppState. ReadLaunchBlock stores the launch program
 * and the two documents. ReadEntryTables fills one list per table with allocator blocks, then
 * checks the add entries' bases. ReleaseEntryTables gives every block back, so the lists can be
 * read again.
 */
#include "app/package_reading.h"

#include <string.h>

#include "support/path_text.h"

namespace {

// whenEmpty, when given, stands in for a text that is empty as the stub reads it (up to a zero byte).
void StoreText(char* field, const PackageString* text, const char* whenEmpty)
{
    lstrcpyA(field, text->text[0] != '\0' || whenEmpty == NULL ? text->text : whenEmpty);
}

ResultCode ReadTable(PackageCursor* cursor, AppState* app, const BlockAllocator* memory, int table,
                     WORD formatVersion, DWORD count, PtrList* list)
{
    for (DWORD i = 0; i < count; ++i) {
        FileEntry* entry = (FileEntry*)AllocateBlock(memory, sizeof(FileEntry));
        if (entry == NULL) return ERR_PACKAGE_READ;
        // The cancel request is read before each entry, so a cancel stops the table at the next
        // entry with RESULT_CANCELLED.
        ResultCode result =
            IsCancelRequested(app) ? RESULT_CANCELLED : DecodeFileEntry(cursor, table, formatVersion, entry);
        if (result == RESULT_OK && PtrListAppend(list, entry) < 0) result = ERR_PACKAGE_READ;
        if (result != RESULT_OK) {
            // The entry being read is in no list, so nothing else would free it before exit.
            ReleaseBlock(memory, entry);
            return result;
        }
    }
    return RESULT_OK;
}

// Every base must be an old file the verification checks, and none may stand where an add entry
// writes: the base would then be read after a file of this run had replaced it.
ResultCode CheckAddBases(const TablesHeader* tables, PtrList* lists[TABLE_COUNT])
{
    int adds = PtrListCount(lists[TABLE_ADD]);
    for (int add = 0; add < adds; ++add) {
        const FileEntry* entry = (const FileEntry*)PtrListGet(lists[TABLE_ADD], add);
        // Only an entry stored as a base record names a base.
        if (entry->storage != ADD_STORAGE_BASE_RECORD) continue;
        int table;
        uint32_t index;
        // LocateBase maps baseIndex over the table counts to a table and an index in it; an index
        // beyond them refuses the package.
        if (!LocateBase(tables->counts, entry->baseIndex, &table, &index)) return ERR_PACKAGE_READ;
        const FileEntry* base = (const FileEntry*)PtrListGet(lists[table], (int)index);
        // Every add entry is compared, the one being checked included: an add of "a.dll" based on
        // an entry named "a.dll" is refused.
        for (int other = 0; other < adds; ++other)
            if (IsSameEntryName(base->name, ((const FileEntry*)PtrListGet(lists[TABLE_ADD], other))->name))
                return ERR_PACKAGE_READ;
    }
    return RESULT_OK;
}

}  // namespace

ResultCode ReadPackageHeader(PackageCursor* cursor, AppState* app, PackageHeader* header)
{
    PackageHeaderBlock block;
    ResultCode result = DecodePackageHeader(cursor, &block);
    // Kept before the result is checked, so the caller has them even after a failed decode.
    header->formatVersion = block.formatVersion;
    header->passwordFlag = block.passwordFlag;
    if (result != RESULT_OK) return result;
    StoreText(app->title, &block.title, "No Title");
    StoreText(app->oldVersion, &block.oldVersion, "Old Version");
    StoreText(app->newVersion, &block.newVersion, "New Version");
    StoreText(app->copyright, &block.copyright, NULL);
    // Without the flag the digest field is left as it was.
    if (block.passwordFlag == 1) memcpy(app->passwordDigest, block.passwordDigest, sizeof(app->passwordDigest));
    return RESULT_OK;
}

ResultCode ReadLaunchBlock(PackageCursor* cursor, AppState* app, const BlockAllocator* memory, PackageHeader* header)
{
    LaunchBlock block;
    ResultCode result = DecodeLaunchBlock(cursor, memory, &block);
    // Stored whatever the result, so that a document decoded before a failure can still be
    // released.
    header->documentBefore = block.documentBefore;
    header->documentAfter = block.documentAfter;
    if (result == RESULT_OK) StoreText(app->launchProgram, &block.launchProgram, NULL);
    return result;
}

void ReleaseEntryTables(const BlockAllocator* memory, PtrList* lists[TABLE_COUNT])
{
    for (int table = 0; table < TABLE_COUNT; ++table) {
        int count = PtrListCount(lists[table]);
        for (int index = 0; index < count; ++index) ReleaseBlock(memory, PtrListGet(lists[table], index));
        // Cleared after its blocks go, so a later read of another section starts from empty lists.
        PtrListClear(lists[table]);
    }
}

ResultCode ReadEntryTables(PackageCursor* cursor, AppState* app, const BlockAllocator* memory, PackageHeader* header,
                           PtrList* lists[TABLE_COUNT])
{
    TablesHeader tables;
    ResultCode result = DecodeTablesHeader(cursor, header->formatVersion, &tables);
    header->verificationMode = tables.verificationMode;
    header->updateCount = tables.counts[TABLE_UPDATE];
    header->addCount = tables.counts[TABLE_ADD];
    header->deleteCount = tables.counts[TABLE_DELETE];
    // The loop stops at the first table that fails, and the tables after it are not read.
    for (int table = 0; table < TABLE_COUNT && result == RESULT_OK; ++table)
        result = ReadTable(cursor, app, memory, table, header->formatVersion, tables.counts[table], lists[table]);
    // Only checked once every table is read in full, because a base index may name an entry of any
    // table.
    if (result == RESULT_OK) result = CheckAddBases(&tables, lists);
    return result;
}
