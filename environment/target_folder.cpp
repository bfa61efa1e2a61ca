#include "environment/target_folder.h"

#include <shlobj.h>

#include "support/path_text.h"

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

// An entry the shell cannot supply stays empty, and an empty base counts as no base.
static void GetShellFolder(HWND owner, int folder, char* path)
{
    LPITEMIDLIST items = NULL;
    path[0] = '\0';
    if (FAILED(SHGetSpecialFolderLocation(owner, folder, &items)) || items == NULL) return;
    if (!SHGetPathFromIDListA(items, path)) path[0] = '\0';
    CoTaskMemFree(items);
}

static void GetPlatformFolder(UINT(WINAPI* query)(LPSTR, UINT), char* path)
{
    if (query(path, ZEV_MAX_PATH) >= ZEV_MAX_PATH) path[0] = '\0';
}

void BuildBaseFolders(HWND owner, BaseFolders* baseFolders)
{
    VS_FIXEDFILEINFO shell;
    GetShellVersion("shell32.dll", &shell);
    ZeroMemory(baseFolders, sizeof(*baseFolders));
    char* windows = baseFolders->path[BASE_FOLDER_WINDOWS];
    GetPlatformFolder(GetWindowsDirectoryA, windows);
    GetPlatformFolder(GetSystemDirectoryA, baseFolders->path[BASE_FOLDER_SYSTEM]);
    if (shell.dwFileVersionMS >= 0x00050000u)
        GetShellFolder(owner, CSIDL_PROGRAM_FILES, baseFolders->path[BASE_FOLDER_PROGRAM_FILES]);
    else if (windows[0] != '\0')
        wsprintfA(baseFolders->path[BASE_FOLDER_PROGRAM_FILES], "%c:\\Program Files", windows[0]);
    if (windows[0] != '\0') wsprintfA(baseFolders->path[BASE_FOLDER_DRIVE_ROOT], "%c:\\", windows[0]);
    GetShellFolder(owner, CSIDL_DESKTOPDIRECTORY, baseFolders->path[BASE_FOLDER_DESKTOP]);
    GetShellFolder(owner, CSIDL_PERSONAL, baseFolders->path[BASE_FOLDER_PERSONAL]);
}

// The base folder (an index past the table or an empty entry counts as none), then the stored
// path. Empty and FALSE when it does not fit.
static BOOL JoinBasePath(char* destination, size_t capacity, const BaseFolders* baseFolders, BYTE baseIndex,
                         const char* path)
{
    const char* base = baseIndex < BASE_FOLDER_COUNT ? baseFolders->path[baseIndex] : "";
    return JoinPath(destination, capacity, base, path);
}

static ResultCode AskFolder(const FolderPrompt* prompt, char* targetFolder)
{
    ResultCode answer = prompt->ask(prompt->context, targetFolder);
    if (answer == RESULT_CANCELLED) return answer;
    // Any other answer means the dialog never ran, so targetFolder holds nobody's choice.
    if (answer != RESULT_OK) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

static ResultCode ReadRegistryFolder(const FolderSourceBlock* source, char* targetFolder)
{
    // A root outside the table ends the block: nothing names a key.
    if (source->index >= sizeof(kRegistryRoots) / sizeof(kRegistryRoots[0])) return ERR_TARGET_FOLDER;
    HKEY key;
    if (RegOpenKeyExA(kRegistryRoots[source->index], source->path.text, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ERR_TARGET_FOLDER;
    ZeroMemory(targetFolder, ZEV_MAX_PATH);
    DWORD size = ZEV_MAX_PATH;
    LONG status = RegQueryValueExA(key, source->section.text, NULL, NULL, (BYTE*)targetFolder, &size);
    RegCloseKey(key);
    // Data stored without a terminator can fill the whole buffer: then it does not fit either.
    if (status != ERROR_SUCCESS || targetFolder[ZEV_MAX_PATH - 1] != '\0') {
        targetFolder[0] = '\0';
        return ERR_TARGET_FOLDER;
    }
    return RESULT_OK;
}

static ResultCode ReadIniFolder(const FolderSourceBlock* source, const BaseFolders* baseFolders, char* targetFolder)
{
    char iniPath[ZEV_MAX_PATH + PACKAGE_STRING_MAX + 1];
    if (!JoinBasePath(iniPath, sizeof(iniPath), baseFolders, source->index, source->path.text))
        return ERR_TARGET_FOLDER;
    // One byte more than the folder can hold, so that a longer value is seen rather than cut short.
    char value[ZEV_MAX_PATH + 1];
    DWORD length = GetPrivateProfileStringA(source->section.text, source->key.text, "", value, sizeof(value), iniPath);
    targetFolder[0] = '\0';
    if (length >= ZEV_MAX_PATH || !CopyText(targetFolder, ZEV_MAX_PATH, value)) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

static ResultCode ReadFixedFolder(const FolderSourceBlock* source, const BaseFolders* baseFolders, char* targetFolder)
{
    if (!JoinBasePath(targetFolder, ZEV_MAX_PATH, baseFolders, source->index, source->path.text))
        return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

ResultCode ResolveTargetFolder(const FolderSourceBlock* source, const BaseFolders* baseFolders,
                               const FolderPrompt* prompt, char* targetFolder)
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
    if (targetFolder[0] == '\0' || !AppendBackslashIfMissing(targetFolder, ZEV_MAX_PATH)) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}
