#include "app/apply_worker.h"

#include "app/lifecycle.h"
#include "app/package_reading.h"
#include "app/version_search.h"
#include "engine/file_operations.h"
#include "engine/interrupted_run.h"
#include "engine/old_file_verifier.h"
#include "environment/running_check.h"
#include "environment/target_folder.h"
#include "package/package_bounds.h"
#include "package/package_digest.h"
#include "support/block_recycler.h"
#include "support/code_page.h"
#include "support/file_io.h"
#include "support/file_stream.h"
#include "support/heap_allocator.h"
#include "support/progress.h"
#include "support/read_ahead_source.h"

#define CAPTION_FORMAT "%s アップデータ(%s → %s)"
#define TITLE_FORMAT "%s をバージョン %s からバージョン %s に更新します"
#define QUESTION_FORMAT TITLE_FORMAT "。\n\nよろしければ「はい」をクリックしてください。"

// Room for a format with its three %s replaced by the longest strings an AppState field can
// hold (259 bytes; the package supplies at most 255), terminator included.
#define HEADER_TEXT_SIZE(format) (sizeof(format) - 6 + 3 * (ZEV_MAX_PATH - 1))
// wsprintfA writes at most 1024 bytes: every text must fit below that.
static_assert(HEADER_TEXT_SIZE(QUESTION_FORMAT) <= 1024, "question too long for wsprintfA");
static_assert(HEADER_TEXT_SIZE(QUESTION_FORMAT) >= HEADER_TEXT_SIZE(TITLE_FORMAT), "message buffer");

// The package, the old files and the new files are read and written through buffers of these
// sizes, so that the platform is asked once for many of a record's small operations.
#define PACKAGE_BUFFER_SIZE (1u << 20)
#define OLD_FILE_BUFFER_SIZE (1u << 20)
#define NEW_FILE_BUFFER_SIZE (1u << 20)

namespace {

// Everything the worker holds for one run.
struct WorkerRun {
    AppState* app;
    const EventSink* events;
    const WorkerPrompts* prompts;
    ProgressCallbacks progress;  // the current file's progress, and the cancel request
    BlockAllocator memory;       // the private heap: entries, documents, buffers
    BlockRecycler decoders;      // the decoders' memory, on the heap, kept from one file to the next
    UpdateContext update;        // what the engine's operations work with
    FolderJournal folderJournal; // the journal in the target folder, from before the first change
    HANDLE file;                 // the executable's own file
    ByteSource fileSource;
    ReadAheadSource packageReadAhead;
    void* packageBuffer;
    ByteWindow package;          // the package: position 0 is PACKAGE_OFFSET of the file
    PackageCursor cursor;        // the next block to read
    PackageHeader header;
    PtrList* tables[TABLE_COUNT];
    BaseFolders baseFolders;
    DWORD systemError;           // the platform's error when the executable's own file cannot be opened
    char caption[HEADER_TEXT_SIZE(CAPTION_FORMAT)];
    char message[HEADER_TEXT_SIZE(QUESTION_FORMAT)];  // the title line, later the question
};

// Every value goes to the events: whoever shows them decides which are worth drawing.
void ReportFileProgress(void* context, uint32_t permille)
{
    SendEvent(((WorkerRun*)context)->events, EV_FILE_PROGRESS, (intptr_t)permille);
}

int IsRunCancelled(void* context)
{
    return IsCancelRequested(((WorkerRun*)context)->app);
}

void SetUpRun(WorkerRun* run, const WorkerSetup* setup)
{
    ZeroMemory(run, sizeof(*run));
    AppState* app = setup->app;
    run->app = app;
    run->events = setup->events;
    run->prompts = setup->prompts;
    run->progress.report = ReportFileProgress;
    run->progress.isCancelled = IsRunCancelled;
    run->progress.context = run;
    HeapAllocatorInit(&run->memory, app->heap);
    BlockRecyclerInit(&run->decoders, &run->memory);
    UpdateContext update = {{app->targetFolder, app->targetFolderWide}, app->oldVersion, app->journal, NULL,
                            run->events, &run->progress, &run->decoders.memory, 0, {}, NULL};
    run->update = update;
    run->folderJournal.file = INVALID_HANDLE_VALUE;
}

// A buffer that cannot be had leaves its file read or written directly: slower, not wrong.
void AllocateBuffers(WorkerRun* run)
{
    FileBuffers* buffers = &run->update.buffers;
    run->packageBuffer = AllocateBlock(&run->memory, PACKAGE_BUFFER_SIZE);
    buffers->oldFile = AllocateBlock(&run->memory, OLD_FILE_BUFFER_SIZE);
    buffers->oldFileSize = OLD_FILE_BUFFER_SIZE;
    buffers->newFile = AllocateBlock(&run->memory, NEW_FILE_BUFFER_SIZE);
    buffers->newFileSize = NEW_FILE_BUFFER_SIZE;
}

BOOL CreateTables(WorkerRun* run)
{
    BOOL created = TRUE;
    for (int table = 0; table < TABLE_COUNT; ++table) {
        run->tables[table] = PtrListCreate(PTR_LIST_STEP);
        if (run->tables[table] == NULL) created = FALSE;
    }
    return created;
}

// The package lies behind the stub's image and must match its digest.
ResultCode OpenPackage(WorkerRun* run)
{
    if (!FileSourceInit(&run->fileSource, run->file)) return ERR_PACKAGE_READ;
    // A signed update ends with a certificate table; the package ends where that starts.
    PackageBounds bounds;
    LocatePackage(&run->fileSource, &bounds);
    // A file without a package wraps this around, and the digest check then comes up short.
    DWORD packageSize = bounds.packageEnd - PACKAGE_OFFSET;
    // The package is read in file order but for the jumps to records and stored files.
    ReadAheadSourceInit(&run->packageReadAhead, &run->fileSource, run->packageBuffer, PACKAGE_BUFFER_SIZE, 0);
    WindowSourceInit(&run->package, &run->packageReadAhead.source, PACKAGE_OFFSET, packageSize);
    run->cursor.source = &run->package.source;
    run->cursor.position = 0;
    SendEvent(run->events, EV_CHECKING_INTEGRITY, 0);
    return CheckPackageIntegrity(&run->package.source, packageSize, &run->progress);
}

BOOL IsMultiVersion(const WorkerRun* run)
{
    return run->header.formatVersion == PACKAGE_MULTI_VERSION;
}

// The caption and the title line name the old version as it stands.
void ShowVersions(WorkerRun* run)
{
    AppState* app = run->app;
    wsprintfA(run->caption, CAPTION_FORMAT, app->title, app->oldVersion, app->newVersion);
    SendTextEvent(run->events, EV_SET_CAPTION, run->caption);
    wsprintfA(run->message, TITLE_FORMAT, app->title, app->oldVersion, app->newVersion);
    SendTextEvent(run->events, EV_SET_TITLE, run->message);
}

ResultCode Confirm(WorkerRun* run)
{
    AppState* app = run->app;
    const WorkerPrompts* prompts = run->prompts;
    if (app->autoMode != 0) return RESULT_OK;
    wsprintfA(run->message, QUESTION_FORMAT, app->title, app->oldVersion, app->newVersion);
    return prompts->confirm(prompts->context, run->message, run->caption) ? RESULT_OK : RESULT_CANCELLED;
}

// Shows what will be updated, then asks for confirmation and the password. A package for several
// old versions asks its question once the installed version is known.
ResultCode AnnounceAndConfirm(WorkerRun* run)
{
    ShowVersions(run);
    SendEvent(run->events, EV_SHOW_COPYRIGHT, 0);
    ResultCode result = IsMultiVersion(run) ? RESULT_OK : Confirm(run);
    if (result != RESULT_OK || run->header.passwordFlag != 1) return result;
    const WorkerPrompts* prompts = run->prompts;
    ResultCode answer = prompts->askPassword(prompts->context, run->app->passwordDigest);
    return answer == RESULT_OK || answer == RESULT_PASSWORD_REFUSED ? answer : RESULT_CANCELLED;
}

void ShowFirstDocument(WorkerRun* run)
{
    if (run->header.documentBefore != NULL)
        run->prompts->showDocument(run->prompts->context, run->header.documentBefore);
}

// Target folder, then for packages that carry them: running check, launch block, first document.
ResultCode PrepareEnvironment(WorkerRun* run)
{
    FolderSourceBlock source;
    ResultCode result = DecodeFolderSource(&run->cursor, &source);
    if (result != RESULT_OK) return result;
    FolderPrompt prompt = {run->prompts->askFolder, run->prompts->context};
    AppState* app = run->app;
    result = ResolveTargetFolder(&source, &run->baseFolders, &prompt, app->targetFolderWide);
    // The files are reached through the folder's own name; its text is what the log shows of it.
    if (result == RESULT_OK && !MakeShownFolder(app->targetFolderWide, app->targetFolder)) result = ERR_TARGET_FOLDER;
    if (result != RESULT_OK || run->header.formatVersion < PACKAGE_LAUNCH_VERSION) return result;

    RunCheckBlock check;
    result = DecodeRunCheck(&run->cursor, &check);
    if (result == RESULT_OK) result = CheckProductRunning(&check, app->title, run->events);
    if (result == RESULT_OK) result = ReadLaunchBlock(&run->cursor, app, &run->memory, &run->header);
    if (result == RESULT_OK && !IsMultiVersion(run)) ShowFirstDocument(run);
    return result;
}

// The old file an add entry is rebuilt from; the reading of the tables made sure its index names
// one. Update entries have been applied by the time any add entry is.
AddBase BaseOf(const WorkerRun* run, const FileEntry* entry)
{
    AddBase base = {NULL, FALSE};
    uint32_t counts[TABLE_COUNT];
    for (int table = 0; table < TABLE_COUNT; ++table) counts[table] = (uint32_t)PtrListCount(run->tables[table]);
    int table;
    uint32_t index;
    if (entry->storage != ADD_STORAGE_BASE_RECORD || !LocateBase(counts, entry->baseIndex, &table, &index)) return base;
    base.name = ((const FileEntry*)PtrListGet(run->tables[table], (int)index))->name;
    base.movedAside = table == TABLE_UPDATE;
    return base;
}

ResultCode ApplyEntry(WorkerRun* run, int table, const FileEntry* entry)
{
    if (table == TABLE_UPDATE) return UpdateFile(&run->update, &run->package.source, entry);
    if (table == TABLE_ADD) {
        AddBase base = BaseOf(run, entry);
        return AddFile(&run->update, &run->package.source, entry, &base);
    }
    return RemoveFile(&run->update, entry->name);
}

// The journal goes into the folder before its first change; a journal that cannot be written there
// stops the run with nothing changed.
ResultCode StartFolderJournal(WorkerRun* run)
{
    if (!CreateFolderJournal(&run->folderJournal, &run->update.folder)) {
        run->update.systemError = run->folderJournal.systemError;
        return ERR_WRITE;
    }
    run->app->folderJournalCreated = TRUE;
    run->update.folderJournal = &run->folderJournal;
    return RESULT_OK;
}

// The last entry says every step was taken: an end of the process from here on undoes nothing.
ResultCode FinishFolderJournal(WorkerRun* run)
{
    if (AppendJournalStep(&run->folderJournal, STEP_DONE, "", "")) return RESULT_OK;
    run->update.systemError = run->folderJournal.systemError;
    return ERR_WRITE;
}

// Every update, then every addition, then every removal; the total progress runs on across them.
ResultCode ApplyEntries(WorkerRun* run)
{
    DWORD totalFiles = run->header.updateCount + run->header.addCount + run->header.deleteCount;
    DWORD filesDone = 0;
    for (int table = 0; table < APPLIED_TABLE_COUNT; ++table) {
        int count = PtrListCount(run->tables[table]);
        for (int index = 0; index < count; ++index) {
            ResultCode result = ApplyEntry(run, table, (const FileEntry*)PtrListGet(run->tables[table], index));
            if (result != RESULT_OK) return result;
            ++filesDone;
            SendEvent(run->events, EV_TOTAL_PROGRESS, (intptr_t)ProgressValue(filesDone, totalFiles));
        }
    }
    return RESULT_OK;
}

// A package for one old version: its tables, then its old files.
ResultCode ReadAndVerify(WorkerRun* run)
{
    ResultCode result = ReadEntryTables(&run->cursor, run->app, &run->memory, &run->header, run->tables);
    if (result != RESULT_OK) return result;
    return VerifyOldFiles(&run->update, run->tables[TABLE_UPDATE], run->tables[TABLE_DELETE],
                          run->header.verificationMode, run->tables[TABLE_KEPT]);
}

// A package for several: the version the folder holds, which the texts name from here on, then the
// question and the first document a single-version package shows before the folder is known.
ResultCode FindAndConfirm(WorkerRun* run)
{
    AppState* app = run->app;
    VersionSearch search = {&run->cursor, app, &run->memory, &run->header, run->tables, &run->update};
    ResultCode result = FindInstalledVersion(&search);
    if (result == RESULT_ALREADY_NEW) SendTextEvent(run->events, EV_ALREADY_NEW, app->newVersion);
    if (result != RESULT_OK) return result;
    SendTextEvent(run->events, EV_VERSION_FOUND, app->oldVersion);
    ShowVersions(run);
    result = Confirm(run);
    if (result == RESULT_OK) ShowFirstDocument(run);
    return result;
}

// Everything done on the open package; the first non-zero result ends the sequence.
ResultCode RunSteps(WorkerRun* run)
{
    ResultCode result = OpenPackage(run);
    if (result == RESULT_OK) result = ReadPackageHeader(&run->cursor, run->app, &run->header);
    if (result == RESULT_OK) result = AnnounceAndConfirm(run);
    if (result == RESULT_OK) result = PrepareEnvironment(run);
    if (result != RESULT_OK) return result;
    SendEvent(run->events, EV_TARGET_FOLDER, 0);
    // A run cut short in this folder is undone first, whichever update it was: the old files are
    // then checked against what the folder held before it.
    result = UndoInterruptedRun(&run->update.folder, run->events, &run->update.systemError);
    if (result != RESULT_OK) return result;
    SendEvent(run->events, EV_READING_INFO, 0);
    result = IsMultiVersion(run) ? FindAndConfirm(run) : ReadAndVerify(run);
    if (result == RESULT_OK) result = StartFolderJournal(run);
    if (result == RESULT_OK) result = ApplyEntries(run);
    if (result == RESULT_OK) result = FinishFolderJournal(run);
    return result;
}

// The platform's error behind a failed run, where a file operation or a read of the package failed.
DWORD SystemErrorOf(const WorkerRun* run, ResultCode result)
{
    if (result == ERR_PACKAGE_OPEN) return run->systemError;
    if (run->update.systemError != 0) return run->update.systemError;
    return result == ERR_PACKAGE_READ ? run->package.source.systemError : 0;
}

// Gives back the entries, the lists and the documents.
void ReleaseRun(WorkerRun* run)
{
    ReleaseEntryTables(&run->memory, run->tables);
    for (int table = 0; table < TABLE_COUNT; ++table) PtrListDestroy(run->tables[table]);
    ReleaseBlock(&run->memory, run->header.documentBefore);
    ReleaseBlock(&run->memory, run->header.documentAfter);
    ReleaseBlock(&run->memory, run->packageBuffer);
    ReleaseBlock(&run->memory, run->update.buffers.oldFile);
    ReleaseBlock(&run->memory, run->update.buffers.newFile);
    BlockRecyclerEnd(&run->decoders);
}

void PostFinalEvent(const EventSink* events, ResultCode result)
{
    EventCode code = EV_FAILED;
    intptr_t value = (intptr_t)result;
    if (result == RESULT_OK || result == RESULT_ALREADY_NEW) code = EV_DONE;
    else if (result == RESULT_CANCELLED || result == RESULT_PASSWORD_REFUSED) code = EV_CANCELLED;
    else if (result == RESULT_TARGET_RUNNING) code = EV_TARGET_RUNNING;
    if (code != EV_FAILED) value = 0;
    events->post(events->context, code, value);
}

}  // namespace

unsigned __stdcall ApplyWorker(void* setup)
{
    WorkerRun run;
    SetUpRun(&run, (const WorkerSetup*)setup);
    AppState* app = run.app;

    // Without its three lists the worker could not keep the tables; it stops before touching anything.
    ResultCode result = CreateTables(&run) ? RESULT_OK : ERR_PACKAGE_READ;
    if (result == RESULT_OK) {
        AllocateBuffers(&run);
        BuildBaseFolders(app->dialog, &run.baseFolders);
        run.file = OpenForReadW(app->modulePathWide, FILE_SHARE_READ);
        if (run.file == INVALID_HANDLE_VALUE) {
            run.systemError = GetLastError();
            result = ERR_PACKAGE_OPEN;
        } else {
            result = RunSteps(&run);
            CloseFolderJournal(&run.folderJournal);
            // Every step is taken and the journal says so: nothing is left for it to protect. A
            // failed run keeps it until its rollback is done.
            if (result == RESULT_OK) RemoveRunJournal(app);
            CloseHandle(run.file);
            if (result == RESULT_OK && run.header.documentAfter != NULL)
                run.prompts->showDocument(run.prompts->context, run.header.documentAfter);
        }
    }
    ReleaseRun(&run);

    const EventSink* events = run.events;
    app->systemError = SystemErrorOf(&run, result);
    app->result = result;
    PostFinalEvent(events, result);
    return 0;
}
