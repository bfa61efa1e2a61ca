// Reads the package appended to the executable: digest check, header, launch block and tables.
// Every operation reads at the file's current position and returns a result code.
#ifndef ZEV_PACKAGE_READER_H
#define ZEV_PACKAGE_READER_H

#include "app/app_state.h"
#include "support/ptr_list.h"

// One entry of the update, add or delete table, a zero-filled block from the private heap.
struct FileEntry {
    char name[ZEV_MAX_PATH];
    BYTE fingerprint[FINGERPRINT_SIZE];
    FILETIME lastWriteTime;
    DWORD dataOffset;  // record offset (update) or data offset (add)
    DWORD dataSize;    // record size (update) or data size (add)
};

struct PackageHeader {
    WORD formatVersion;
    BYTE passwordFlag;
    char* documentBefore;  // heap block, zero-terminated; null when absent
    char* documentAfter;
    BYTE verificationMode;
    DWORD updateCount;
    DWORD addCount;
    DWORD deleteCount;
};

ResultCode CheckPackageIntegrity(HANDLE package, DWORD packageSize, AppState* app);
// Reads a length byte and that many bytes into a buffer of at least 256 bytes, zero-terminated.
ResultCode ReadPackageString(HANDLE package, char* destination);
ResultCode ReadPackageByte(HANDLE package, BYTE* value);
ResultCode ReadPackageU32(HANDLE package, DWORD* value);
ResultCode ReadPackageHeader(HANDLE package, AppState* app, PackageHeader* header);
ResultCode ReadLaunchBlock(HANDLE package, AppState* app, PackageHeader* header);
ResultCode ReadEntryTables(HANDLE package, AppState* app, PackageHeader* header, PtrList* updateList,
                           PtrList* addList, PtrList* deleteList);

#endif
