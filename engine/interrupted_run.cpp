/*
 * Undoes an unfinished run from the journal it left in the folder. Every entry is first checked to
 * fit the folder, and its start offset is listed. Unless an entry is STEP_DONE or there are none,
 * the entries are re-read last to first and each step is reversed. The shared Undo state records
 * the first failed path and the first platform error. The journal is removed only when nothing
 * failed.
 */
#include "engine/interrupted_run.h"

#include "package/package_format.h"
#include "support/file_io.h"
#include "support/file_stream.h"
#include "support/folder_journal.h"
#include "support/path_text.h"
#include "support/ptr_list.h"

static_assert(FOLDER_JOURNAL_NAME_SIZE == ZEV_MAX_PATH, "a journal's names are the folder's paths");

namespace {

struct Undo {
    const FolderPath* folder;
    const EventSink* events;
    ByteSource journal;
    // Positions are stored as pointer-sized values so that PtrList can hold them.
    PtrList* entries;  // where each entry starts, first to last
    BOOL complete;     // the run took its last step
    DWORD systemError;
    char failedPath[PATH_TEXT_SIZE];  // the first that could not be undone
};

// Only the first path and the first nonzero error are kept. GetLastError is read here, so this
// must be called before another system call overwrites it.
ResultCode Refuse(Undo* undo, const char* path, ResultCode result)
{
    if (undo->failedPath[0] == '\0') CopyText(undo->failedPath, sizeof(undo->failedPath), path);
    if (undo->systemError == 0) undo->systemError = GetLastError();
    return result;
}

BOOL FitsFolder(const FolderPath* folder, const char* name)
{
    FilePath path;
    // An empty name is accepted because steps without a backup are journaled with "".
    return name[0] == '\0' || JoinFilePath(&path, folder, name);
}

// Every whole entry, checked before anything is undone: one refused entry refuses the journal.
BOOL ListEntries(Undo* undo)
{
    uint32_t position;
    JournalRead read = ReadJournalHeader(&undo->journal, &position);
    while (read == JOURNAL_ENTRY) {
        uint32_t start = position;
        JournalEntry entry;
        read = ReadJournalEntry(&undo->journal, &position, &entry);
        if (read != JOURNAL_ENTRY) break;
        if (!FitsFolder(undo->folder, entry.name) || !FitsFolder(undo->folder, entry.backup)) return FALSE;
        // A STEP_DONE anywhere in the journal marks the run complete, and then nothing is undone.
        if (entry.step == STEP_DONE) undo->complete = TRUE;
        if (PtrListAppend(undo->entries, (void*)(uintptr_t)start) < 0) return FALSE;
    }
    // Any outcome other than JOURNAL_REFUSED ends the list, and the entries read up to that point
    // stand.
    return read != JOURNAL_REFUSED;
}

// A file whose backup the step was to make: the backup goes back in its place, replacing what the
// step created there. Without the backup the move never happened, or was undone already.
BOOL PutBackupBack(const WCHAR* path, const WCHAR* backup, BOOL created)
{
    if (!IsExistingFileW(backup)) return TRUE;
    // For an update or a replace, the step wrote a new file at path, and that file is deleted
    // before the backup returns.
    if (created && IsExistingFileW(path) && !DeletePathW(path)) return FALSE;
    return MovePathW(backup, path);
}

BOOL UndoStep(const FolderPath* folder, const JournalEntry* entry, const WCHAR* path)
{
    FilePath backup;
    JoinFilePath(&backup, folder, entry->backup);
    switch (entry->step) {
    case STEP_UPDATE:
    case STEP_REPLACE: return PutBackupBack(path, backup.wide, TRUE);
    case STEP_REMOVE: return PutBackupBack(path, backup.wide, FALSE);
    // An added file is simply deleted if it is still there.
    case STEP_ADD: return !IsExistingFileW(path) || DeletePathW(path);
    default: return TRUE;
    }
}

// Last step first, so that a name the run touched twice ends as it was before the first.
void UndoEntries(Undo* undo)
{
    for (int i = PtrListCount(undo->entries) - 1; i >= 0; --i) {
        uint32_t position = (uint32_t)(uintptr_t)PtrListGet(undo->entries, i);
        JournalEntry entry;
        // A failed re-read is recorded and the loop goes on, so every remaining step is still
        // tried.
        if (ReadJournalEntry(&undo->journal, &position, &entry) != JOURNAL_ENTRY) {
            Refuse(undo, FOLDER_JOURNAL_NAME, ERR_OLD_READ);
            continue;
        }
        FilePath path;
        JoinFilePath(&path, undo->folder, entry.name);
        SendTextEvent(undo->events, EV_RECOVERING_FILE, path.text);
        if (!UndoStep(undo->folder, &entry, path.wide)) Refuse(undo, path.text, ERR_RENAME);
    }
}

ResultCode ReadAndUndo(Undo* undo, const FilePath* journalPath)
{
    ScopedHandle file(OpenForReadW(journalPath->wide, 0));
    if (!file.IsValid()) return Refuse(undo, journalPath->text, ERR_OLD_OPEN);
    undo->entries = PtrListCreate(PTR_LIST_STEP);
    if (!FileSourceInit(&undo->journal, file.handle) || undo->entries == NULL || !ListEntries(undo))
        return Refuse(undo, journalPath->text, ERR_OLD_READ);
    // A complete or empty journal gives RESULT_OK, and the caller then just removes it.
    if (undo->complete || PtrListCount(undo->entries) == 0) return RESULT_OK;
    SendEvent(undo->events, EV_RECOVERY_BEGIN, 0);
    UndoEntries(undo);
    // Any refusal during the undo, a failed re-read included, makes the result ERR_RENAME.
    if (undo->failedPath[0] != '\0') return ERR_RENAME;
    return RESULT_OK;
}

}  // namespace

ResultCode UndoInterruptedRun(const FolderPath* folder, const EventSink* events, DWORD* systemError)
{
    *systemError = 0;
    FilePath journalPath;
    if (!MakeFolderJournalPath(folder, &journalPath) || !FileExistsW(journalPath.wide)) return RESULT_OK;
    Undo undo;
    ZeroMemory(&undo, sizeof(undo));
    undo.folder = folder;
    undo.events = events;
    ResultCode result = ReadAndUndo(&undo, &journalPath);
    // This is taken before the list is destroyed, and it decides whether EV_RECOVERY_END is sent.
    BOOL undone = undo.complete == FALSE && PtrListCount(undo.entries) > 0;
    PtrListDestroy(undo.entries);
    // The journal stays unless everything succeeded, and a failed removal is itself reported as
    // ERR_RENAME.
    if (result == RESULT_OK && !RemoveFolderJournal(folder)) result = Refuse(&undo, journalPath.text, ERR_RENAME);
    if (result != RESULT_OK) {
        *systemError = undo.systemError;
        SendTextEvent(events, EV_RECOVERY_FAILED, undo.failedPath);
        return result;
    }
    if (undone) SendEvent(events, EV_RECOVERY_END, 0);
    return RESULT_OK;
}
