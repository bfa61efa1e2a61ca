// Which old version a package for several of them (format version PACKAGE_MULTI_VERSION) finds in
// the target folder: each version's tables are read and its old files checked in turn, until one
// matches.
#ifndef ZEV_VERSION_SEARCH_H
#define ZEV_VERSION_SEARCH_H

#include "app/package_reading.h"
#include "engine/update_context.h"

// What the search reads with and checks with: the run's reading of the package and its engine.
struct VersionSearch {
    PackageCursor* cursor;  // at the versions block; left inside the last section read
    AppState* app;
    const BlockAllocator* memory;
    PackageHeader* header;
    PtrList** tables;       // TABLE_COUNT lists, emptied before each section is read
    UpdateContext* update;
};

// RESULT_OK: the tables hold the installed version's entries, already checked as the old-file check
// does, and app->oldVersion is its text. RESULT_ALREADY_NEW: no old version matches, but every file
// the new version's section lists does. ERR_NO_OLD_VERSION: neither. A version whose files are
// missing or differ gives way to the next; any other failure (a file that cannot be opened or read,
// a cancel, a section the package cannot hold) ends the search with it.
ResultCode FindInstalledVersion(const VersionSearch* search);

#endif
