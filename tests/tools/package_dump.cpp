// Reads a self-extracting update (the stub followed by its package) with the stub's own reader
// and prints what it finds: digest, header, folder-source and running-check blocks, launch block
// and the three tables. Texts are printed as stored (code page 932).
// Usage: package_dump.exe UPDATE.exe
#include <windows.h>

#include <stdio.h>

#include "package/package_reader.h"
#include "support/file_io.h"
#include "support/ptr_list.h"

namespace {

// Prints the contents of an update file in the order they are stored: main opens the file and
// seeks to PACKAGE_OFFSET, then DumpPackage checks the digest, reads the header, the folder-source
// block and, from PACKAGE_LAUNCH_VERSION on, the running check and launch block, then the three
// entry tables. Each read continues from where the previous one left the stream, so the calls must
// keep this order. The first failing step ends the dump, and main prints the result's name (codes
// not listed here print as "other") and exits with 1 for anything but RESULT_OK. ResultName maps
// codes to names.
const char* ResultName(ResultCode result)
{
    switch (result) {
    case RESULT_OK: return "RESULT_OK";
    case RESULT_CANCELLED: return "RESULT_CANCELLED";
    case ERR_PACKAGE_OPEN: return "ERR_PACKAGE_OPEN";
    case ERR_PACKAGE_READ: return "ERR_PACKAGE_READ";
    case ERR_NOT_PACKAGE: return "ERR_NOT_PACKAGE";
    case ERR_PACKAGE_VERSION: return "ERR_PACKAGE_VERSION";
    case ERR_TAMPERED: return "ERR_TAMPERED";
    default: return "other";
    }
}

// Lowercase hex with no separators, two digits per byte: a 16-byte digest prints as 32 characters.
void PrintHex(const BYTE* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) printf("%02x", bytes[i]);
}

// Joins the two halves into one 64-bit count, the form in which definitions give times such as
// 0x01DA000000000000.
ULONGLONG TimeOf(const FILETIME& time) { return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime; }

// The kinds and stringCounts arrays are indexed by the kind byte, so their order follows
// FOLDER_ASK through FOLDER_FIXED. For FOLDER_INI, for example, one index byte and then three
// strings are read.
ResultCode DumpFolderSource(HANDLE package)
{
    static const char* const kinds[] = {"FOLDER_ASK", "FOLDER_REGISTRY", "FOLDER_INI", "FOLDER_FIXED"};
    static const int stringCounts[] = {0, 2, 3, 1};
    BYTE kind;
    ResultCode result = ReadPackageByte(package, &kind);
    if (result != RESULT_OK) return result;
    printf("folder source:   %u (%s)\n", kind, kind <= FOLDER_FIXED ? kinds[kind] : "outside the format");
    // An ask block has nothing after its kind. An unknown kind is printed, but reading stops
    // without an error.
    if (kind == FOLDER_ASK || kind > FOLDER_FIXED) return RESULT_OK;
    BYTE index;
    result = ReadPackageByte(package, &index);
    if (result != RESULT_OK) return result;
    printf("  %s index: %u\n", kind == FOLDER_REGISTRY ? "root" : "base", index);
    for (int i = 0; i < stringCounts[kind]; ++i) {
        char text[256];
        result = ReadPackageString(package, text);
        if (result != RESULT_OK) return result;
        printf("  string %d: \"%s\"\n", i + 1, text);
    }
    return RESULT_OK;
}

// Only a window check (title and class) or a process check (executable) has strings. A wait byte
// follows only these two kinds, and any other kind has no further bytes.
ResultCode DumpRunCheck(HANDLE package)
{
    BYTE kind;
    ResultCode result = ReadPackageByte(package, &kind);
    if (result != RESULT_OK) return result;
    const char* name = kind == RUNCHECK_WINDOW ? "RUNCHECK_WINDOW" : kind == RUNCHECK_PROCESS ? "RUNCHECK_PROCESS"
                                                                                               : "no check";
    printf("running check:   %u (%s)\n", kind, name);
    if (kind != RUNCHECK_WINDOW && kind != RUNCHECK_PROCESS) return RESULT_OK;
    for (int i = 0; i < (kind == RUNCHECK_WINDOW ? 2 : 1); ++i) {
        char text[256];
        result = ReadPackageString(package, text);
        if (result != RESULT_OK) return result;
        printf("  %s: \"%s\"\n", kind == RUNCHECK_PROCESS ? "executable" : i == 0 ? "window title" : "window class",
               text);
    }
    BYTE wait;
    result = ReadPackageByte(package, &wait);
    if (result == RESULT_OK) printf("  wait: %u\n", wait);
    return result;
}

// A NULL text means the package has no such document. The length is in bytes, and carriage returns
// are dropped so that "a\r\nb" prints as two prefixed lines.
void DumpDocument(const char* label, const char* text)
{
    if (text == NULL) {
        printf("%s (none)\n", label);
        return;
    }
    printf("%s %u bytes\n", label, (unsigned)lstrlenA(text));
    printf("  | ");
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r') continue;
        if (*p == '\n') printf("\n  | ");
        else putchar(*p);
    }
    printf("\n");
}

// A negative count is printed as 0, and the loop then does not run. The callers pass the flags per
// table: updates have both a fingerprint and data, additions have data only, deletions have a
// fingerprint only.
void DumpTable(const char* label, PtrList* list, BOOL hasFingerprint, BOOL hasData)
{
    int count = PtrListCount(list);
    printf("%s entries: %d\n", label, count < 0 ? 0 : count);
    for (int i = 0; i < count; ++i) {
        const FileEntry* entry = (const FileEntry*)PtrListGet(list, i);
        printf("  \"%s\"", entry->name);
        if (hasFingerprint) {
            printf(" fingerprint ");
            PrintHex(entry->fingerprint, sizeof(entry->fingerprint));
        }
        if (hasData)
            printf(" time %llu offset %lu size %lu", TimeOf(entry->lastWriteTime), (unsigned long)entry->dataOffset,
                   (unsigned long)entry->dataSize);
        printf("\n");
    }
}

ResultCode DumpPackage(HANDLE package, DWORD packageSize, AppState* app, PackageHeader* header, PtrList** lists)
{
    printf("package size:    %lu bytes at offset 0x%X\n", (unsigned long)packageSize, PACKAGE_OFFSET);
    ResultCode result = CheckPackageIntegrity(package, packageSize, app);
    printf("digest:          %s\n", result == RESULT_OK ? "matches" : ResultName(result));
    if (result != RESULT_OK) return result;

    result = ReadPackageHeader(package, app, header);
    if (result != RESULT_OK) return result;
    printf("format version:  %u\n", header->formatVersion);
    printf("title:           \"%s\"\n", app->title);
    printf("old version:     \"%s\"\n", app->oldVersion);
    printf("new version:     \"%s\"\n", app->newVersion);
    printf("copyright:       \"%s\"\n", app->copyright);
    printf("password flag:   %u", header->passwordFlag);
    if (header->passwordFlag == 1) {
        printf(" (digest ");
        PrintHex(app->passwordDigest, sizeof(app->passwordDigest));
        printf(")");
    }
    printf("\n");

    result = DumpFolderSource(package);
    // Older formats have no running check or launch block; the entry tables follow the folder
    // source directly.
    if (result == RESULT_OK && header->formatVersion >= PACKAGE_LAUNCH_VERSION) {
        result = DumpRunCheck(package);
        if (result == RESULT_OK) result = ReadLaunchBlock(package, app, header);
        if (result == RESULT_OK) {
            printf("launch program:  \"%s\"\n", app->launchProgram);
            DumpDocument("document before:", header->documentBefore);
            DumpDocument("document after:", header->documentAfter);
        }
    }
    if (result != RESULT_OK) return result;

    result = ReadEntryTables(package, app, header, lists[0], lists[1], lists[2]);
    if (result != RESULT_OK) return result;
    // Any mode other than VERIFY_MD5 is shown as the time-and-size check.
    printf("verification:    %u (%s)\n", header->verificationMode,
           header->verificationMode == VERIFY_MD5 ? "MD5" : "last-write time and size");
    DumpTable("update", lists[0], TRUE, TRUE);
    DumpTable("add", lists[1], FALSE, TRUE);
    DumpTable("delete", lists[2], TRUE, FALSE);
    return RESULT_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: package_dump UPDATE.exe\n");
        return 2;
    }
    ScopedHandle package(OpenForRead(argv[1], FILE_SHARE_READ));
    if (!package.IsValid()) {
        printf("result: %s\n", ResultName(ERR_PACKAGE_OPEN));
        return 1;
    }
    // The reader is given its own heap, and HeapDestroy at the end frees everything still
    // allocated in it.
    AppState app;
    ZeroMemory(&app, sizeof(app));
    app.heap = HeapCreate(0, 0, 0);
    lstrcpyA(app.title, ZEV_PRODUCT_NAME);
    PackageHeader header;
    ZeroMemory(&header, sizeof(header));
    PtrList* lists[3];
    for (PtrList*& list : lists) list = PtrListCreate(PTR_LIST_STEP);

    // Starts as a read error, so a failed seek to the package is reported as one.
    ResultCode result = ERR_PACKAGE_READ;
    if (SeekAbsolute(package.handle, PACKAGE_OFFSET))
        result = DumpPackage(package.handle, GetFileSize(package.handle, NULL) - PACKAGE_OFFSET, &app, &header, lists);
    printf("result:          %s (0x%lX)\n", ResultName(result), (unsigned long)result);

    for (PtrList* list : lists) PtrListDestroy(list);
    HeapDestroy(app.heap);
    // A usage error exits with 2, a package that cannot be opened or a failed dump with 1.
    return result == RESULT_OK ? 0 : 1;
}
