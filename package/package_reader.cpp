#include "package/package_reader.h"

#include <string.h>

#include "support/file_io.h"
#include "support/path_text.h"
#include "support/md5.h"

#define DIGEST_PIECE_SIZE 512

// Smallest size of one entry on disk (an empty name): length byte plus the fixed fields.
#define UPDATE_ENTRY_MIN_SIZE (1 + FINGERPRINT_SIZE + FILETIME_SIZE + 4 + 4)
#define ADD_ENTRY_MIN_SIZE (1 + FILETIME_SIZE + 4 + 4)
#define DELETE_ENTRY_MIN_SIZE (1 + FINGERPRINT_SIZE)

static_assert(sizeof(FileEntry) == 292, "FileEntry is a 292-byte block");

namespace {

ResultCode ReadField(HANDLE package, void* destination, DWORD size)
{
    return ReadExact(package, destination, size) ? RESULT_OK : ERR_PACKAGE_READ;
}

// How many bytes lie between the current position and the trailer (0 when none do).
BOOL GetBytesBeforeTrailer(HANDLE package, DWORD* count)
{
    DWORD position;
    if (!GetPosition(package, &position)) return FALSE;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD size = GetFileSize(package, &high);
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
    if (high != 0) size = 0xFFFFFFFFu;
    DWORD end = size >= PACKAGE_DIGEST_SIZE ? size - PACKAGE_DIGEST_SIZE : 0;
    *count = end > position ? end - position : 0;
    return TRUE;
}

// The private heap may be missing when start-up could not create it; a block that cannot be had
// ends the read like a package that cannot be read.
void* AllocateBlock(AppState* app, DWORD size)
{
    if (app->heap == NULL) return NULL;
    return HeapAlloc(app->heap, HEAP_ZERO_MEMORY, size);
}

ResultCode ReadDocument(HANDLE package, AppState* app, char** document)
{
    DWORD length;
    ResultCode result = ReadPackageU32(package, &length);
    if (result != RESULT_OK || length == 0) return result;
    // A length beyond the package's end is refused before anything is allocated; this also keeps
    // length + 1 from wrapping around.
    DWORD available;
    if (!GetBytesBeforeTrailer(package, &available) || length > available) return ERR_PACKAGE_READ;
    char* text = (char*)AllocateBlock(app, length + 1);
    if (text == NULL) return ERR_PACKAGE_READ;
    *document = text;  // the worker frees it even when the read below fails
    return ReadField(package, text, length);
}

// Counts that cannot fit in what is left of the package are refused before any entry is
// allocated, so a forged count never makes the reader allocate beyond what the package holds.
ResultCode CheckTableSizes(HANDLE package, const PackageHeader* header)
{
    DWORD available;
    if (!GetBytesBeforeTrailer(package, &available)) return ERR_PACKAGE_READ;
    ULONGLONG needed = (ULONGLONG)header->updateCount * UPDATE_ENTRY_MIN_SIZE +
                       (ULONGLONG)header->addCount * ADD_ENTRY_MIN_SIZE +
                       (ULONGLONG)header->deleteCount * DELETE_ENTRY_MIN_SIZE;
    return needed > available ? ERR_PACKAGE_READ : RESULT_OK;
}

ResultCode ReadEntryFields(HANDLE package, FileEntry* entry, BOOL hasFingerprint, BOOL hasData)
{
    ResultCode result = ReadPackageString(package, entry->name);
    // A name reaching out of the target folder would let a package write anywhere the user can.
    if (result == RESULT_OK && !IsNameInsideFolder(entry->name)) result = ERR_PACKAGE_READ;
    if (result == RESULT_OK && hasFingerprint) result = ReadField(package, entry->fingerprint, FINGERPRINT_SIZE);
    if (result == RESULT_OK && hasData) result = ReadField(package, &entry->lastWriteTime, FILETIME_SIZE);
    if (result == RESULT_OK && hasData) result = ReadPackageU32(package, &entry->dataOffset);
    if (result == RESULT_OK && hasData) result = ReadPackageU32(package, &entry->dataSize);
    return result;
}

ResultCode ReadTable(HANDLE package, AppState* app, DWORD count, PtrList* list, BOOL hasFingerprint,
                     BOOL hasData)
{
    for (DWORD i = 0; i < count; ++i) {
        FileEntry* entry = (FileEntry*)AllocateBlock(app, sizeof(FileEntry));
        if (entry == NULL) return ERR_PACKAGE_READ;
        ResultCode result = IsCancelRequested(app) ? RESULT_CANCELLED
                                                   : ReadEntryFields(package, entry, hasFingerprint, hasData);
        if (result == RESULT_OK && PtrListAppend(list, entry) < 0) result = ERR_PACKAGE_READ;
        if (result != RESULT_OK) {
            // The entry being read is in no list, so nothing else would free it before exit.
            HeapFree(app->heap, 0, entry);
            return result;
        }
    }
    return RESULT_OK;
}

}  // namespace

ResultCode CheckPackageIntegrity(HANDLE package, DWORD packageSize, AppState* app)
{
    SendApplyEvent(app, EV_CHECKING_INTEGRITY, 0);
    DWORD start;
    if (!GetPosition(package, &start)) return ERR_PACKAGE_READ;

    // A package shorter than its trailer wraps this around, and the first piece then comes up short.
    DWORD remaining = packageSize - PACKAGE_DIGEST_SIZE;
    BYTE piece[DIGEST_PIECE_SIZE];
    Md5Context context;
    Md5Init(&context);
    ResultCode outcome = RESULT_OK;
    do {
        if (IsCancelRequested(app)) {
            outcome = RESULT_CANCELLED;
            break;
        }
        DWORD size = remaining < DIGEST_PIECE_SIZE ? remaining : DIGEST_PIECE_SIZE;
        if (!ReadExact(package, piece, size)) {
            outcome = ERR_PACKAGE_READ;
            break;
        }
        Md5Update(&context, piece, size);
        remaining -= size;
    } while (remaining != 0);
    BYTE digest[MD5_DIGEST_SIZE];
    Md5Final(&context, digest);
    if (outcome != RESULT_OK) return outcome;

    BYTE trailer[PACKAGE_DIGEST_SIZE];
    if (!ReadExact(package, trailer, sizeof(trailer))) return ERR_PACKAGE_READ;
    if (memcmp(trailer, digest, sizeof(trailer)) != 0) return ERR_TAMPERED;
    if (!SeekAbsolute(package, start)) return ERR_PACKAGE_READ;
    return RESULT_OK;
}

ResultCode ReadPackageString(HANDLE package, char* destination)
{
    BYTE length;
    if (!ReadExact(package, &length, 1)) return ERR_PACKAGE_READ;
    // Terminated first, so that a short read still leaves a terminated string behind.
    destination[length] = '\0';
    return ReadField(package, destination, length);
}

ResultCode ReadPackageByte(HANDLE package, BYTE* value)
{
    return ReadField(package, value, 1);
}

ResultCode ReadPackageU32(HANDLE package, DWORD* value)
{
    return ReadField(package, value, 4);
}

ResultCode ReadPackageHeader(HANDLE package, AppState* app, PackageHeader* header)
{
    char magic[PACKAGE_MAGIC_SIZE];
    if (!ReadExact(package, magic, PACKAGE_MAGIC_SIZE)) return ERR_PACKAGE_READ;
    if (memcmp(magic, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) != 0) return ERR_NOT_PACKAGE;
    if (!ReadExact(package, &header->formatVersion, 2)) return ERR_PACKAGE_READ;
    if (header->formatVersion > PACKAGE_MAX_VERSION) return ERR_PACKAGE_VERSION;

    char* texts[] = {app->title, app->oldVersion, app->newVersion, app->copyright};
    for (char* text : texts) {
        ResultCode result = ReadPackageString(package, text);
        if (result != RESULT_OK) return result;
    }
    ResultCode result = ReadPackageByte(package, &header->passwordFlag);
    if (result == RESULT_OK && header->passwordFlag == 1)
        result = ReadField(package, app->passwordDigest, sizeof(app->passwordDigest));
    if (result != RESULT_OK) return result;

    if (app->title[0] == '\0') lstrcpyA(app->title, "No Title");
    if (app->oldVersion[0] == '\0') lstrcpyA(app->oldVersion, "Old Version");
    if (app->newVersion[0] == '\0') lstrcpyA(app->newVersion, "New Version");
    return RESULT_OK;
}

ResultCode ReadLaunchBlock(HANDLE package, AppState* app, PackageHeader* header)
{
    ResultCode result = ReadPackageString(package, app->launchProgram);
    if (result == RESULT_OK) result = ReadDocument(package, app, &header->documentBefore);
    if (result == RESULT_OK) result = ReadDocument(package, app, &header->documentAfter);
    return result;
}

ResultCode ReadEntryTables(HANDLE package, AppState* app, PackageHeader* header, PtrList* updateList,
                           PtrList* addList, PtrList* deleteList)
{
    ResultCode result = ReadPackageByte(package, &header->verificationMode);
    if (result == RESULT_OK) result = ReadPackageU32(package, &header->updateCount);
    if (result == RESULT_OK) result = ReadPackageU32(package, &header->addCount);
    if (result == RESULT_OK) result = ReadPackageU32(package, &header->deleteCount);
    if (result == RESULT_OK) result = CheckTableSizes(package, header);
    if (result == RESULT_OK) result = ReadTable(package, app, header->updateCount, updateList, TRUE, TRUE);
    if (result == RESULT_OK) result = ReadTable(package, app, header->addCount, addList, FALSE, TRUE);
    if (result == RESULT_OK) result = ReadTable(package, app, header->deleteCount, deleteList, TRUE, FALSE);
    return result;
}
