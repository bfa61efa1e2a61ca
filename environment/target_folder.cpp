#include "environment/target_folder.h"

#include <shlobj.h>

#include "support/code_page.h"
#include "support/os_version.h"
#include "support/wide_path.h"

static const HKEY kRegistryRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};

void GetShellVersion(const char* fileName, VS_FIXEDFILEINFO* info)
{
    ZeroMemory(info, sizeof(*info));
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(fileName, &ignored);
    if (size == 0) return;
    void* block = GlobalAlloc(GPTR, size);
    if (block == NULL) return;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    // A root block that cannot be queried leaves the version at zero, like a missing resource.
    if (GetFileVersionInfoA(fileName, 0, size, block) && VerQueryValueA(block, "\\", (void**)&fixed, &length) &&
        fixed != NULL && length >= sizeof(*info))
        CopyMemory(info, fixed, sizeof(*info));
    GlobalFree(block);
}

typedef BOOL(WINAPI* PathFromIdListW)(LPCITEMIDLIST, LPWSTR);

// An entry the shell cannot supply stays empty, and an empty base counts as no base. The wide
// query is looked up: an old shell may not have it, and the 9x family answers in its ANSI code page.
static void GetShellFolder(HWND owner, int folder, WCHAR* path)
{
    LPITEMIDLIST items = NULL;
    path[0] = L'\0';
    if (FAILED(SHGetSpecialFolderLocation(owner, folder, &items)) || items == NULL) return;
    PathFromIdListW pathFromIdList =
        (PathFromIdListW)GetProcAddress(GetModuleHandleA("shell32.dll"), "SHGetPathFromIDListW");
    char ansi[MAX_PATH];
    if (IsNtFamily() && pathFromIdList != NULL) {
        if (!pathFromIdList(items, path)) path[0] = L'\0';
    } else if (!SHGetPathFromIDListA(items, ansi) || !AnsiToWide(ansi, path, ZEV_MAX_PATH)) {
        path[0] = L'\0';
    }
    CoTaskMemFree(items);
}

static void GetPlatformFolder(UINT(WINAPI* query)(LPSTR, UINT), UINT(WINAPI* queryW)(LPWSTR, UINT), WCHAR* path)
{
    char ansi[ZEV_MAX_PATH];
    if (IsNtFamily()) {
        if (queryW(path, ZEV_MAX_PATH) >= ZEV_MAX_PATH) path[0] = L'\0';
    } else if (query(ansi, ZEV_MAX_PATH) >= ZEV_MAX_PATH || !AnsiToWide(ansi, path, ZEV_MAX_PATH)) {
        path[0] = L'\0';
    }
}

void BuildBaseFolders(HWND owner, BaseFolders* baseFolders)
{
    VS_FIXEDFILEINFO shell;
    GetShellVersion("shell32.dll", &shell);
    ZeroMemory(baseFolders, sizeof(*baseFolders));
    WCHAR* windows = baseFolders->path[BASE_FOLDER_WINDOWS];
    GetPlatformFolder(GetWindowsDirectoryA, GetWindowsDirectoryW, windows);
    GetPlatformFolder(GetSystemDirectoryA, GetSystemDirectoryW, baseFolders->path[BASE_FOLDER_SYSTEM]);
    if (shell.dwFileVersionMS >= 0x00050000u)
        GetShellFolder(owner, CSIDL_PROGRAM_FILES, baseFolders->path[BASE_FOLDER_PROGRAM_FILES]);
    else if (windows[0] != L'\0')
        wsprintfW(baseFolders->path[BASE_FOLDER_PROGRAM_FILES], L"%c:\\Program Files", windows[0]);
    if (windows[0] != L'\0') wsprintfW(baseFolders->path[BASE_FOLDER_DRIVE_ROOT], L"%c:\\", windows[0]);
    GetShellFolder(owner, CSIDL_DESKTOPDIRECTORY, baseFolders->path[BASE_FOLDER_DESKTOP]);
    GetShellFolder(owner, CSIDL_PERSONAL, baseFolders->path[BASE_FOLDER_PERSONAL]);
}

// The base folder (an index past the table or an empty entry counts as none), then the stored
// path. Empty and FALSE when it does not fit.
static BOOL JoinBasePath(WCHAR* destination, size_t capacity, const BaseFolders* baseFolders, BYTE baseIndex,
                         const char* path)
{
    const WCHAR* base = baseIndex < BASE_FOLDER_COUNT ? baseFolders->path[baseIndex] : L"";
    return JoinFolderAndName(destination, capacity, base, path);
}

static ResultCode AskFolder(const FolderPrompt* prompt, WCHAR* targetFolder)
{
    ResultCode answer = prompt->ask(prompt->context, targetFolder);
    if (answer == RESULT_CANCELLED) return answer;
    // Any other answer means the dialog never ran, so targetFolder holds nobody's choice.
    if (answer != RESULT_OK) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

static BOOL IsTextValue(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The 9x family: the ANSI calls, as the stub always made them.
static ResultCode ReadRegistryFolderAnsi(HKEY root, const FolderSourceBlock* source, WCHAR* targetFolder)
{
    HKEY key;
    if (RegOpenKeyExA(root, source->path.text, 0, KEY_READ, &key) != ERROR_SUCCESS) return ERR_TARGET_FOLDER;
    char value[ZEV_MAX_PATH];
    ZeroMemory(value, sizeof(value));
    DWORD size = ZEV_MAX_PATH;
    LONG status = RegQueryValueExA(key, source->section.text, NULL, NULL, (BYTE*)value, &size);
    RegCloseKey(key);
    // Data stored without a terminator can fill the whole buffer: then it does not fit either.
    if (status != ERROR_SUCCESS || value[ZEV_MAX_PATH - 1] != '\0' || !AnsiToWide(value, targetFolder, ZEV_MAX_PATH))
        return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

// A text value is taken as UTF-16; any other data as the bytes the ANSI call returned, which the
// stub always took for 932 text, within the same 260 bytes.
static ResultCode ReadRegistryFolderWide(HKEY root, const FolderSourceBlock* source, WCHAR* targetFolder)
{
    WCHAR keyPath[MAX_PATH];
    WCHAR valueName[MAX_PATH];
    if (!TextToWide(source->path.text, keyPath, MAX_PATH) || !TextToWide(source->section.text, valueName, MAX_PATH))
        return ERR_TARGET_FOLDER;
    HKEY key;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return ERR_TARGET_FOLDER;
    WCHAR value[ZEV_MAX_PATH];
    ZeroMemory(value, sizeof(value));
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    LONG status = RegQueryValueExW(key, valueName, NULL, &type, (BYTE*)value, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return ERR_TARGET_FOLDER;
    if (IsTextValue(type)) {
        if (value[ZEV_MAX_PATH - 1] != L'\0' || !CopyWide(targetFolder, ZEV_MAX_PATH, value)) return ERR_TARGET_FOLDER;
        return RESULT_OK;
    }
    const char* bytes = (const char*)value;
    if (size > ZEV_MAX_PATH || bytes[ZEV_MAX_PATH - 1] != '\0' || !TextToWide(bytes, targetFolder, ZEV_MAX_PATH))
        return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

static ResultCode ReadRegistryFolder(const FolderSourceBlock* source, WCHAR* targetFolder)
{
    // A root outside the table ends the block: nothing names a key.
    if (source->index >= sizeof(kRegistryRoots) / sizeof(kRegistryRoots[0])) return ERR_TARGET_FOLDER;
    HKEY root = kRegistryRoots[source->index];
    ResultCode result = IsNtFamily() ? ReadRegistryFolderWide(root, source, targetFolder)
                                     : ReadRegistryFolderAnsi(root, source, targetFolder);
    if (result != RESULT_OK) targetFolder[0] = L'\0';
    return result;
}

// One unit more than the folder can hold, so that a longer value is seen rather than cut short.
#define INI_VALUE_SIZE (ZEV_MAX_PATH + 1)

static BOOL ReadIniValueAnsi(const FolderSourceBlock* source, const WCHAR* iniPath, WCHAR* value)
{
    char ansiPath[MAX_PATH];
    char ansiValue[INI_VALUE_SIZE];
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, 0, iniPath, -1, ansiPath, MAX_PATH, NULL, &usedDefault) == 0 || usedDefault)
        return FALSE;
    DWORD length = GetPrivateProfileStringA(source->section.text, source->key.text, "", ansiValue, INI_VALUE_SIZE,
                                            ansiPath);
    return length < ZEV_MAX_PATH && AnsiToWide(ansiValue, value, INI_VALUE_SIZE);
}

static BOOL ReadIniValueWide(const FolderSourceBlock* source, const WCHAR* iniPath, WCHAR* value)
{
    WCHAR section[MAX_PATH];
    WCHAR key[MAX_PATH];
    if (!TextToWide(source->section.text, section, MAX_PATH) || !TextToWide(source->key.text, key, MAX_PATH))
        return FALSE;
    return GetPrivateProfileStringW(section, key, L"", value, INI_VALUE_SIZE, iniPath) < ZEV_MAX_PATH;
}

static ResultCode ReadIniFolder(const FolderSourceBlock* source, const BaseFolders* baseFolders, WCHAR* targetFolder)
{
    WCHAR iniPath[ZEV_MAX_PATH + PACKAGE_STRING_MAX + 1];
    targetFolder[0] = L'\0';
    if (!JoinBasePath(iniPath, ZEV_MAX_PATH + PACKAGE_STRING_MAX + 1, baseFolders, source->index, source->path.text))
        return ERR_TARGET_FOLDER;
    WCHAR value[INI_VALUE_SIZE];
    BOOL read = IsNtFamily() ? ReadIniValueWide(source, iniPath, value) : ReadIniValueAnsi(source, iniPath, value);
    if (!read || !CopyWide(targetFolder, ZEV_MAX_PATH, value)) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

static ResultCode ReadFixedFolder(const FolderSourceBlock* source, const BaseFolders* baseFolders, WCHAR* targetFolder)
{
    if (!JoinBasePath(targetFolder, ZEV_MAX_PATH, baseFolders, source->index, source->path.text))
        return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

ResultCode ResolveTargetFolder(const FolderSourceBlock* source, const BaseFolders* baseFolders,
                               const FolderPrompt* prompt, WCHAR* targetFolder)
{
    ResultCode result;
    switch (source->kind) {
    case FOLDER_ASK: result = AskFolder(prompt, targetFolder); break;
    case FOLDER_REGISTRY: result = ReadRegistryFolder(source, targetFolder); break;
    case FOLDER_INI: result = ReadIniFolder(source, baseFolders, targetFolder); break;
    case FOLDER_FIXED: result = ReadFixedFolder(source, baseFolders, targetFolder); break;
    default: return ERR_TARGET_FOLDER;  // no fields follow an unknown kind, so nothing names a folder
    }
    if (result != RESULT_OK) return result;
    if (targetFolder[0] == L'\0' || !AppendBackslashIfMissingW(targetFolder, ZEV_MAX_PATH)) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}
