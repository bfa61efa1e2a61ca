#include "app/lifecycle.h"

#include <shellapi.h>

#include "support/folder_journal.h"
#include "support/code_page.h"
#include "support/os_version.h"
#include "support/path_text.h"
#include "support/wide_path.h"
#include "support/restore_journal.h"

LONG ParseAutoMode(int argc, char** argv)
{
    if (argc < 2 || argv[1] == NULL) return 0;
    const char* first = argv[1];
    return first[0] == '-' && (first[1] == 'F' || first[1] == 'f') ? 1 : 0;
}

HMODULE StartUp(AppState* app, HINSTANCE instance, int argc, char** argv)
{
    HMODULE richEdit = LoadLibraryA("RICHED20.dll");
    ZeroMemory(app, sizeof(*app));
    app->heap = HeapCreate(0, 0, 0);
    app->instance = instance;
    app->journal = JournalCreate();
    app->workerThread = INVALID_HANDLE_VALUE;
    app->autoMode = ParseAutoMode(argc, argv);
    lstrcpyA(app->title, ZEV_PRODUCT_NAME);
    // A path cut at the buffer's end (left unterminated on older systems) would name some other file;
    // an empty one makes the worker's open fail plainly with ERR_PACKAGE_OPEN.
    if (IsNtFamily()) {
        if (GetModuleFileNameW(NULL, app->modulePathWide, ZEV_MAX_PATH) >= ZEV_MAX_PATH) app->modulePathWide[0] = L'\0';
    } else if (GetModuleFileNameA(NULL, app->modulePath, sizeof(app->modulePath)) >= sizeof(app->modulePath) ||
               !AnsiToWide(app->modulePath, app->modulePathWide, ZEV_MAX_PATH)) {
        app->modulePathWide[0] = L'\0';
    }
    WideToShownText(app->modulePathWide, app->modulePath, sizeof(app->modulePath));
    return richEdit;
}

BOOL BuildLaunchPath(const AppState* app, char* path, size_t capacity)
{
    return JoinPath(path, capacity, app->targetFolder, app->launchProgram);
}

void LaunchAfterSuccess(const AppState* app)
{
    if (app->result != RESULT_OK || app->launchProgram[0] == '\0') return;
    // A folder and program that together pass the path limit are not launched rather than cut short.
    // The NT family is handed the folder as resolved, whatever its characters.
    typedef HINSTANCE(WINAPI * ExecuteWide)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    ExecuteWide execute = (ExecuteWide)GetProcAddress(GetModuleHandleA("shell32.dll"), "ShellExecuteW");
    WCHAR widePath[ZEV_MAX_PATH];
    if (IsNtFamily() && execute != NULL) {
        if (JoinFolderAndName(widePath, ZEV_MAX_PATH, app->targetFolderWide, app->launchProgram))
            execute(GetDesktopWindow(), L"open", widePath, L"", app->targetFolderWide, SW_SHOW);
        return;
    }
    char path[ZEV_MAX_PATH];
    if (!BuildLaunchPath(app, path, sizeof(path))) return;
    ShellExecuteA(GetDesktopWindow(), "open", path, "", app->targetFolder, SW_SHOW);
}

void RemoveRunJournal(AppState* app)
{
    FolderPath folder = TargetFolderOf(app);
    if (app->folderJournalCreated) RemoveFolderJournal(&folder);
    app->folderJournalCreated = FALSE;
}

void ShutDown(AppState* app, HMODULE richEdit)
{
    if (app->journal != NULL) JournalDestroy(app->journal);
    app->journal = NULL;
    if (app->heap != NULL) HeapDestroy(app->heap);
    app->heap = NULL;
    if (richEdit != NULL) FreeLibrary(richEdit);
}
