// The worker's reading of the package into the run's state: the header into the AppState, the
// launch block and the tables into the worker's PackageHeader and lists. The blocks themselves are
// decoded by package/; these store what they hold, in the order the worker needs it.
#ifndef ZEV_PACKAGE_READING_H
#define ZEV_PACKAGE_READING_H

#include "app/app_state.h"
#include "package/package_blocks.h"
#include "support/ptr_list.h"

// The header values not kept in the AppState, owned by the worker for one run.
struct PackageHeader {
    WORD formatVersion;
    BYTE passwordFlag;
    char* documentBefore;  // a block of the allocator, zero-terminated; null when absent
    char* documentAfter;
    BYTE verificationMode;
    DWORD updateCount;
    DWORD addCount;
    DWORD deleteCount;
};

// Fields 1 to 8: the texts go into title, oldVersion, newVersion and copyright (an empty title
// or version gets its default text), the password digest into passwordDigest.
ResultCode ReadPackageHeader(PackageCursor* cursor, AppState* app, PackageHeader* header);
// Fields 11 to 15: the launch program into launchProgram, the documents into header. A document
// read before a failure is in header all the same, for the caller to release.
ResultCode ReadLaunchBlock(PackageCursor* cursor, AppState* app, const BlockAllocator* memory, PackageHeader* header);
// Fields 16 to 22: one FileEntry of the allocator per entry, appended to the list of its table
// (lists has one per table, the kept table's included: it stays empty before
// PACKAGE_ADD_BASE_VERSION). The cancel request is asked before each entry is read; the entry
// being read when the reading stops is released, those before stay in their lists. An add entry
// whose base index names no update, delete or kept entry, or whose base bears the name of an
// added file, is refused (ERR_PACKAGE_READ) once every table is read.
ResultCode ReadEntryTables(PackageCursor* cursor, AppState* app, const BlockAllocator* memory, PackageHeader* header,
                           PtrList* lists[TABLE_COUNT]);

// Gives back every entry of the lists and leaves them empty.
void ReleaseEntryTables(const BlockAllocator* memory, PtrList* lists[TABLE_COUNT]);

#endif
