#include "environment/running_check.h"

#include <mmsystem.h>
#include <tlhelp32.h>

#include "support/code_page.h"
#include "support/os_version.h"
#include "support/path_text.h"

#define RUNNING_MAX_PROCESSES 1000
#define RUNNING_MAX_MODULES 1000
// Pause between two looks while waiting, so that the wait does not keep a processor busy.
#define RUNNING_POLL_INTERVAL 100

static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32) == 296, "Toolhelp entry of the 32-bit platform");

typedef HANDLE(WINAPI* CreateSnapshotProc)(DWORD, DWORD);
typedef BOOL(WINAPI* ProcessWalkProc)(HANDLE, PROCESSENTRY32*);
typedef BOOL(WINAPI* ProcessWalkWideProc)(HANDLE, PROCESSENTRY32W*);
typedef BOOL(WINAPI* EnumProcessesProc)(DWORD*, DWORD, DWORD*);
typedef BOOL(WINAPI* EnumProcessModulesProc)(HANDLE, HMODULE*, DWORD, DWORD*);
typedef DWORD(WINAPI* GetModuleFileNameExProc)(HANDLE, HMODULE, LPWSTR, DWORD);

struct ToolhelpFunctions {
    CreateSnapshotProc createSnapshot;
    ProcessWalkProc first;
    ProcessWalkProc next;
    // The NT family's walk, which names every process whatever its characters; null on the 9x family.
    ProcessWalkWideProc firstWide;
    ProcessWalkWideProc nextWide;
};

struct ProcessStatusFunctions {
    EnumProcessesProc enumProcesses;
    EnumProcessModulesProc enumModules;
    GetModuleFileNameExProc getModuleFileName;
};

// Folds A-Z only. The second byte of a double-byte character is compared as it is, so two
// different characters never compare equal through it.
static BOOL EqualNoCase(const char* a, const char* b)
{
    for (;;) {
        BYTE x = (BYTE)*a++;
        BYTE y = (BYTE)*b++;
        if (IsLeadByte932(x)) {
            if (x != y || *a != *b) return FALSE;
            if (*a == '\0') return TRUE;
            ++a;
            ++b;
            continue;
        }
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return FALSE;
        if (x == '\0') return TRUE;
    }
}

// After a look that found the product: FALSE when the check must refuse now, TRUE after a
// short pause when it may look again. The elapsed time is taken modulo 2^32, so the wrap of
// the millisecond counter does not cut the wait short or make it endless.
static BOOL KeepWaiting(BYTE wait, DWORD start)
{
    if (wait == 0 || timeGetTime() - start >= RUNNING_WAIT_LIMIT) return FALSE;
    Sleep(RUNNING_POLL_INTERVAL);
    return TRUE;
}

// The package's title and class are code page 932: on the NT family they are looked for in
// UTF-16, as the windows have them, whatever the system's code page. Null when not given.
static HWND FindProductWindow(const char* findClass, const char* findTitle)
{
    if (!IsNtFamily()) return FindWindowA(findClass, findTitle);
    WCHAR wideClass[MAX_PATH];
    WCHAR wideTitle[MAX_PATH];
    // A name that does not convert is no window's.
    if ((findClass != NULL && !TextToWide(findClass, wideClass, MAX_PATH)) ||
        (findTitle != NULL && !TextToWide(findTitle, wideTitle, MAX_PATH)))
        return NULL;
    return FindWindowW(findClass != NULL ? wideClass : NULL, findTitle != NULL ? wideTitle : NULL);
}

ResultCode IsWindowRunning(const char* title, const char* className, BYTE wait)
{
    if (title[0] == '\0' && className[0] == '\0') return RESULT_OK;
    const char* findTitle = title[0] != '\0' ? title : NULL;
    const char* findClass = className[0] != '\0' ? className : NULL;
    DWORD start = timeGetTime();
    while (FindProductWindow(findClass, findTitle) != NULL) {
        if (!KeepWaiting(wait, start)) return RESULT_TARGET_RUNNING;
    }
    return RESULT_OK;
}

// The executable's name of the first or next process in code page 932, as the package names it;
// empty for a name 932 cannot write, which no package can name. FALSE after the last process.
static BOOL WalkProcesses(const ToolhelpFunctions* functions, HANDLE snapshot, BOOL first, char* name)
{
    if (functions->firstWide != NULL) {
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof(entry);
        if ((first ? functions->firstWide : functions->nextWide)(snapshot, &entry) != TRUE) return FALSE;
        if (!WideToText(entry.szExeFile, name, MAX_PATH)) name[0] = '\0';
        return TRUE;
    }
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof(entry);
    if ((first ? functions->first : functions->next)(snapshot, &entry) != TRUE) return FALSE;
    if (!CopyText(name, MAX_PATH, entry.szExeFile)) name[0] = '\0';
    return TRUE;
}

static ResultCode ScanSnapshot(const ToolhelpFunctions* functions, const char* exeName)
{
    HANDLE snapshot = functions->createSnapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ERR_PROCESS_LIST;
    ResultCode result = RESULT_OK;
    char name[MAX_PATH];
    for (BOOL first = TRUE; WalkProcesses(functions, snapshot, first, name); first = FALSE) {
        if (name[0] != '\0' && EqualNoCase(name, exeName)) {
            result = RESULT_TARGET_RUNNING;
            break;
        }
    }
    CloseHandle(snapshot);
    return result;
}

ResultCode IsProcessRunningToolhelp(const char* exeName, BYTE wait)
{
    DWORD start = timeGetTime();
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ToolhelpFunctions functions;
    functions.createSnapshot = (CreateSnapshotProc)GetProcAddress(kernel, "CreateToolhelp32Snapshot");
    functions.first = (ProcessWalkProc)GetProcAddress(kernel, "Process32First");
    functions.next = (ProcessWalkProc)GetProcAddress(kernel, "Process32Next");
    functions.firstWide = NULL;
    functions.nextWide = NULL;
    if (IsNtFamily()) {
        functions.firstWide = (ProcessWalkWideProc)GetProcAddress(kernel, "Process32FirstW");
        functions.nextWide = (ProcessWalkWideProc)GetProcAddress(kernel, "Process32NextW");
        if (functions.firstWide == NULL || functions.nextWide == NULL) functions.firstWide = NULL;
    }
    if (functions.createSnapshot == NULL || functions.first == NULL || functions.next == NULL)
        return ERR_PROCESS_LIST;
    for (;;) {
        ResultCode result = ScanSnapshot(&functions, exeName);
        if (result != RESULT_TARGET_RUNNING || !KeepWaiting(wait, start)) return result;
    }
}

// A process that ends between the listing of its modules and the reading of their names is not
// running: it is passed over like one that cannot be opened, rather than failing the whole check.
static BOOL HasProcessEnded(HANDLE process)
{
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

// Every module counts, so a library of that name loaded anywhere marks the product as running.
static ResultCode ScanModules(const ProcessStatusFunctions* functions, HANDLE process, const char* exeName)
{
    HMODULE modules[RUNNING_MAX_MODULES];
    DWORD needed = 0;
    if (!functions->enumModules(process, modules, sizeof(modules), &needed)) return RESULT_OK;
    DWORD count = needed / sizeof(HMODULE);
    if (count > RUNNING_MAX_MODULES) count = RUNNING_MAX_MODULES;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR path[ZEV_MAX_PATH];
        if (functions->getModuleFileName(process, modules[i], path, ZEV_MAX_PATH) == 0)
            return HasProcessEnded(process) ? RESULT_OK : ERR_PROCESS_LIST;
        path[ZEV_MAX_PATH - 1] = L'\0';  // older systems leave a cut-off name unterminated
        // Read in UTF-16, so that the name is right whatever the system's code page; a name 932
        // cannot write is no package's.
        char text[2 * ZEV_MAX_PATH];
        if (WideToText(path, text, sizeof(text)) && EqualNoCase(FindFileName(text), exeName))
            return RESULT_TARGET_RUNNING;
    }
    return RESULT_OK;
}

static ResultCode ScanProcessList(const ProcessStatusFunctions* functions, const char* exeName)
{
    DWORD ids[RUNNING_MAX_PROCESSES];
    DWORD bytes = 0;
    if (!functions->enumProcesses(ids, sizeof(ids), &bytes)) return ERR_PROCESS_LIST;
    DWORD count = bytes / sizeof(DWORD);
    for (DWORD i = 0; i < count; ++i) {
        // Processes that refuse to be opened, or to list their modules, are passed over.
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        if (process == NULL) continue;
        ResultCode result = ScanModules(functions, process, exeName);
        CloseHandle(process);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

ResultCode IsProcessRunningProcessStatus(const char* exeName, BYTE wait)
{
    DWORD start = timeGetTime();
    HMODULE library = LoadLibraryA("psapi.dll");
    if (library == NULL) return ERR_PROCESS_LIST;
    ProcessStatusFunctions functions;
    functions.enumProcesses = (EnumProcessesProc)GetProcAddress(library, "EnumProcesses");
    functions.enumModules = (EnumProcessModulesProc)GetProcAddress(library, "EnumProcessModules");
    functions.getModuleFileName = (GetModuleFileNameExProc)GetProcAddress(library, "GetModuleFileNameExW");
    ResultCode result = ERR_PROCESS_LIST;
    if (functions.enumProcesses != NULL && functions.enumModules != NULL && functions.getModuleFileName != NULL) {
        do {
            result = ScanProcessList(&functions, exeName);
        } while (result == RESULT_TARGET_RUNNING && KeepWaiting(wait, start));
    }
    FreeLibrary(library);
    return result;
}

ResultCode IsProcessRunning(const char* exeName, BYTE wait)
{
    if (GetOsClass() == 3) return IsProcessRunningProcessStatus(exeName, wait);
    return IsProcessRunningToolhelp(exeName, wait);
}

ResultCode CheckProductRunning(const RunCheckBlock* check, const char* title, const EventSink* events)
{
    if (check->kind != RUNCHECK_WINDOW && check->kind != RUNCHECK_PROCESS) return RESULT_OK;
    if (check->wait == 1) SendTextEvent(events, EV_CHECKING_RUNNING, title);
    if (check->kind == RUNCHECK_WINDOW) return IsWindowRunning(check->name.text, check->className.text, check->wait);
    return IsProcessRunning(check->name.text, check->wait);
}
