#include "app/apply_worker.h"

#include "engine/file_operations.h"
#include "engine/old_file_verifier.h"
#include "environment/running_check.h"
#include "environment/target_folder.h"
#include "package/package_reader.h"
#include "support/file_io.h"
#include "support/progress.h"
#include "ui/document_dialog.h"
#include "ui/password_dialog.h"

#define CAPTION_FORMAT "%s アップデータ(%s → %s)"
#define TITLE_FORMAT "%s をバージョン %s からバージョン %s に更新します"
#define QUESTION_FORMAT TITLE_FORMAT "。\n\nよろしければ「はい」をクリックしてください。"

// Room for a format with its three %s replaced by the longest strings an AppState field can
// hold (259 bytes; the package supplies at most 255), terminator included.
#define HEADER_TEXT_SIZE(format) (sizeof(format) - 6 + 3 * (ZEV_MAX_PATH - 1))
// wsprintfA writes at most 1024 bytes: every text must fit below that.
static_assert(HEADER_TEXT_SIZE(QUESTION_FORMAT) <= 1024, "question too long for wsprintfA");
static_assert(HEADER_TEXT_SIZE(QUESTION_FORMAT) >= HEADER_TEXT_SIZE(TITLE_FORMAT), "message buffer");

namespace {

enum { TABLE_UPDATE, TABLE_ADD, TABLE_DELETE, TABLE_COUNT };

// Everything the worker holds for one run.
struct WorkerRun {
    AppState* app;
    HANDLE package;
    PackageHeader header;
    PtrList* tables[TABLE_COUNT];
    BaseFolders baseFolders;
    char caption[HEADER_TEXT_SIZE(CAPTION_FORMAT)];
    char message[HEADER_TEXT_SIZE(QUESTION_FORMAT)];  // the title line, later the question
};

BOOL CreateTables(WorkerRun* run)
{
    BOOL created = TRUE;
    for (int kind = 0; kind < TABLE_COUNT; ++kind) {
        run->tables[kind] = PtrListCreate(PTR_LIST_STEP);
        if (PtrListCount(run->tables[kind]) < 0) created = FALSE;
    }
    return created;
}

// The package lies behind the stub's image and must match its digest.
ResultCode OpenPackage(WorkerRun* run)
{
    DWORD fileSize = GetFileSize(run->package, NULL);
    if (fileSize == INVALID_FILE_SIZE) return ERR_PACKAGE_READ;
    if (!SeekAbsolute(run->package, PACKAGE_OFFSET)) return ERR_PACKAGE_READ;
    return CheckPackageIntegrity(run->package, fileSize - PACKAGE_OFFSET, run->app);
}

// Shows what will be updated, then asks for confirmation and the password.
ResultCode AnnounceAndConfirm(WorkerRun* run)
{
    AppState* app = run->app;
    wsprintfA(run->caption, CAPTION_FORMAT, app->title, app->oldVersion, app->newVersion);
    SendApplyEvent(app, EV_SET_CAPTION, (LPARAM)run->caption);
    wsprintfA(run->message, TITLE_FORMAT, app->title, app->oldVersion, app->newVersion);
    SendApplyEvent(app, EV_SET_TITLE, (LPARAM)run->message);
    SendApplyEvent(app, EV_SHOW_COPYRIGHT, 0);

    if (app->autoMode == 0) {
        wsprintfA(run->message, QUESTION_FORMAT, app->title, app->oldVersion, app->newVersion);
        // Only an explicit Yes goes on: a box that could not be shown has confirmed nothing.
        if (MessageBoxA(app->dialog, run->message, run->caption, MB_ICONQUESTION | MB_YESNO) != IDYES)
            return RESULT_CANCELLED;
    }
    // A password dialog that could not be created (-1) has not accepted the password either.
    if (run->header.passwordFlag == 1 && AskPassword(app->dialog) != 0) return RESULT_CANCELLED;
    return RESULT_OK;
}

// Target folder, then for packages that carry them: running check, launch block, first document.
ResultCode PrepareEnvironment(WorkerRun* run)
{
    ResultCode result = ResolveTargetFolder(run->package, run->app, &run->baseFolders);
    if (result != RESULT_OK || run->header.formatVersion < PACKAGE_LAUNCH_VERSION) return result;
    result = CheckProductRunning(run->package, run->app);
    if (result != RESULT_OK) return result;
    result = ReadLaunchBlock(run->package, run->app, &run->header);
    if (result != RESULT_OK) return result;
    if (run->header.documentBefore != NULL) ShowDocument(run->app->dialog, run->header.documentBefore);
    return RESULT_OK;
}

ResultCode ApplyEntry(WorkerRun* run, int kind, const FileEntry* entry)
{
    if (kind == TABLE_UPDATE) return UpdateFile(run->package, entry, run->app);
    if (kind == TABLE_ADD) return AddFile(run->package, entry, run->app);
    return RemoveFile(entry->name, run->app);
}

// Every update, then every addition, then every removal; the total progress runs on across them.
ResultCode ApplyEntries(WorkerRun* run)
{
    DWORD totalFiles = run->header.updateCount + run->header.addCount + run->header.deleteCount;
    DWORD filesDone = 0;
    for (int kind = 0; kind < TABLE_COUNT; ++kind) {
        int count = PtrListCount(run->tables[kind]);
        for (int index = 0; index < count; ++index) {
            ResultCode result = ApplyEntry(run, kind, (const FileEntry*)PtrListGet(run->tables[kind], index));
            if (result != RESULT_OK) return result;
            ++filesDone;
            SendApplyEvent(run->app, EV_TOTAL_PROGRESS, (LPARAM)ProgressValue(filesDone, totalFiles));
        }
    }
    return RESULT_OK;
}

// Everything done on the open package; the first non-zero result ends the sequence.
ResultCode RunSteps(WorkerRun* run)
{
    ResultCode result = OpenPackage(run);
    if (result == RESULT_OK) result = ReadPackageHeader(run->package, run->app, &run->header);
    if (result == RESULT_OK) result = AnnounceAndConfirm(run);
    if (result == RESULT_OK) result = PrepareEnvironment(run);
    if (result != RESULT_OK) return result;
    SendApplyEvent(run->app, EV_TARGET_FOLDER, 0);
    SendApplyEvent(run->app, EV_READING_INFO, 0);
    result = ReadEntryTables(run->package, run->app, &run->header, run->tables[TABLE_UPDATE], run->tables[TABLE_ADD],
                             run->tables[TABLE_DELETE]);
    if (result == RESULT_OK)
        result = VerifyOldFiles(run->tables[TABLE_UPDATE], run->tables[TABLE_DELETE], run->header.verificationMode,
                                run->app);
    if (result == RESULT_OK) result = ApplyEntries(run);
    return result;
}

// Gives back the entries, the lists and the documents.
void ReleaseRun(WorkerRun* run)
{
    HANDLE heap = run->app->heap;
    for (int kind = 0; kind < TABLE_COUNT; ++kind) {
        int count = PtrListCount(run->tables[kind]);
        for (int index = 0; index < count; ++index) HeapFree(heap, 0, PtrListGet(run->tables[kind], index));
        PtrListDestroy(run->tables[kind]);
    }
    if (run->header.documentBefore != NULL) HeapFree(heap, 0, run->header.documentBefore);
    if (run->header.documentAfter != NULL) HeapFree(heap, 0, run->header.documentAfter);
}

void PostFinalEvent(HWND dialog, ResultCode result)
{
    WPARAM code = EV_FAILED;
    LPARAM value = (LPARAM)result;
    if (result == RESULT_OK) code = EV_DONE;
    else if (result == RESULT_CANCELLED) code = EV_CANCELLED;
    else if (result == RESULT_TARGET_RUNNING) code = EV_TARGET_RUNNING;
    if (code != EV_FAILED) value = 0;
    PostMessageA(dialog, WM_APPLY_EVENT, code, value);
}

}  // namespace

unsigned __stdcall ApplyWorker(void* argument)
{
    WorkerRun run;
    ZeroMemory(&run, sizeof(run));
    run.app = (AppState*)argument;
    AppState* app = run.app;

    // Without its three lists the worker could not keep the tables; it stops before touching anything.
    ResultCode result = CreateTables(&run) ? RESULT_OK : ERR_PACKAGE_READ;
    if (result == RESULT_OK) {
        BuildBaseFolders(app, &run.baseFolders);
        run.package = OpenForRead(app->modulePath, FILE_SHARE_READ);
        if (run.package == INVALID_HANDLE_VALUE) {
            result = ERR_PACKAGE_OPEN;
        } else {
            result = RunSteps(&run);
            CloseHandle(run.package);
            if (result == RESULT_OK && run.header.documentAfter != NULL)
                ShowDocument(app->dialog, run.header.documentAfter);
        }
    }
    ReleaseRun(&run);

    HWND dialog = app->dialog;
    app->result = result;
    PostFinalEvent(dialog, result);
    return 0;
}
