#include "environment/target_folder.h"

#include <shlobj.h>

#include "package/package_reader.h"
#include "support/path_text.h"
#include "ui/folder_dialog.h"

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

void BuildBaseFolders(AppState* app, BaseFolders* baseFolders)
{
    VS_FIXEDFILEINFO shell;
    GetShellVersion("shell32.dll", &shell);
    ZeroMemory(baseFolders, sizeof(*baseFolders));
    char* windows = baseFolders->path[BASE_FOLDER_WINDOWS];
    GetPlatformFolder(GetWindowsDirectoryA, windows);
    GetPlatformFolder(GetSystemDirectoryA, baseFolders->path[BASE_FOLDER_SYSTEM]);
    if (shell.dwFileVersionMS >= 0x00050000u)
        GetShellFolder(app->dialog, CSIDL_PROGRAM_FILES, baseFolders->path[BASE_FOLDER_PROGRAM_FILES]);
    else if (windows[0] != '\0')
        wsprintfA(baseFolders->path[BASE_FOLDER_PROGRAM_FILES], "%c:\\Program Files", windows[0]);
    if (windows[0] != '\0') wsprintfA(baseFolders->path[BASE_FOLDER_DRIVE_ROOT], "%c:\\", windows[0]);
    GetShellFolder(app->dialog, CSIDL_DESKTOPDIRECTORY, baseFolders->path[BASE_FOLDER_DESKTOP]);
    GetShellFolder(app->dialog, CSIDL_PERSONAL, baseFolders->path[BASE_FOLDER_PERSONAL]);
}

// The base folder, a backslash unless it already ends with one, then the stored path; an index
// past the table or an empty entry leaves the stored path alone. Empty and FALSE when it does
// not fit.
static BOOL JoinBasePath(char* destination, size_t capacity, const BaseFolders* baseFolders, BYTE baseIndex,
                         const char* path)
{
    destination[0] = '\0';
    if (baseIndex < BASE_FOLDER_COUNT && baseFolders->path[baseIndex][0] != '\0') {
        if (!CopyText(destination, capacity, baseFolders->path[baseIndex]) ||
            !AppendBackslashIfMissing(destination, capacity)) {
            destination[0] = '\0';
            return FALSE;
        }
    }
    if (AppendText(destination, capacity, path)) return TRUE;
    destination[0] = '\0';
    return FALSE;
}

static ResultCode AskFolder(AppState* app)
{
    INT_PTR answer = AskTargetFolder(app->dialog);
    if (answer == 1) return RESULT_CANCELLED;
    // Any other answer means the dialog never ran, so targetFolder holds nobody's choice.
    if (answer != 0) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

static ResultCode ReadRegistryFolder(HANDLE package, AppState* app)
{
    BYTE root;
    char keyPath[PACKAGE_STRING_MAX + 1];
    char valueName[PACKAGE_STRING_MAX + 1];
    ResultCode result = ReadPackageByte(package, &root);
    if (result != RESULT_OK) return result;
    if (root >= sizeof(kRegistryRoots) / sizeof(kRegistryRoots[0])) return ERR_TARGET_FOLDER;
    if ((result = ReadPackageString(package, keyPath)) != RESULT_OK) return result;
    if ((result = ReadPackageString(package, valueName)) != RESULT_OK) return result;

    HKEY key;
    if (RegOpenKeyExA(kRegistryRoots[root], keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return ERR_TARGET_FOLDER;
    ZeroMemory(app->targetFolder, ZEV_MAX_PATH);
    DWORD size = ZEV_MAX_PATH;
    LONG status = RegQueryValueExA(key, valueName, NULL, NULL, (BYTE*)app->targetFolder, &size);
    RegCloseKey(key);
    // Data stored without a terminator can fill the whole buffer: then it does not fit either.
    if (status != ERROR_SUCCESS || app->targetFolder[ZEV_MAX_PATH - 1] != '\0') {
        app->targetFolder[0] = '\0';
        return ERR_TARGET_FOLDER;
    }
    return RESULT_OK;
}

static ResultCode ReadIniFolder(HANDLE package, AppState* app, const BaseFolders* baseFolders)
{
    BYTE baseIndex;
    char iniFile[PACKAGE_STRING_MAX + 1];
    char section[PACKAGE_STRING_MAX + 1];
    char key[PACKAGE_STRING_MAX + 1];
    ResultCode result = ReadPackageByte(package, &baseIndex);
    if (result == RESULT_OK) result = ReadPackageString(package, iniFile);
    if (result == RESULT_OK) result = ReadPackageString(package, section);
    if (result == RESULT_OK) result = ReadPackageString(package, key);
    if (result != RESULT_OK) return result;

    char iniPath[ZEV_MAX_PATH + PACKAGE_STRING_MAX + 1];
    if (!JoinBasePath(iniPath, sizeof(iniPath), baseFolders, baseIndex, iniFile)) return ERR_TARGET_FOLDER;
    // One byte more than the folder can hold, so that a longer value is seen rather than cut short.
    char value[ZEV_MAX_PATH + 1];
    DWORD length = GetPrivateProfileStringA(section, key, "", value, sizeof(value), iniPath);
    app->targetFolder[0] = '\0';
    if (length >= ZEV_MAX_PATH || !CopyText(app->targetFolder, ZEV_MAX_PATH, value)) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

static ResultCode ReadFixedFolder(HANDLE package, AppState* app, const BaseFolders* baseFolders)
{
    BYTE baseIndex;
    char path[PACKAGE_STRING_MAX + 1];
    ResultCode result = ReadPackageByte(package, &baseIndex);
    if (result == RESULT_OK) result = ReadPackageString(package, path);
    if (result != RESULT_OK) return result;
    if (!JoinBasePath(app->targetFolder, ZEV_MAX_PATH, baseFolders, baseIndex, path)) return ERR_TARGET_FOLDER;
    return RESULT_OK;
}

ResultCode ResolveTargetFolder(HANDLE package, AppState* app, const BaseFolders* baseFolders)
{
    BYTE kind;
    ResultCode result = ReadPackageByte(package, &kind);
    if (result != RESULT_OK) return result;
    switch (kind) {
    case FOLDER_ASK: result = AskFolder(app); break;
    case FOLDER_REGISTRY: result = ReadRegistryFolder(package, app); break;
    case FOLDER_INI: result = ReadIniFolder(package, app, baseFolders); break;
    case FOLDER_FIXED: result = ReadFixedFolder(package, app, baseFolders); break;
    default: return ERR_TARGET_FOLDER;  // no fields follow an unknown kind, so nothing names a folder
    }
    if (result != RESULT_OK) return result;
    if (app->targetFolder[0] == '\0' || !AppendBackslashIfMissing(app->targetFolder, ZEV_MAX_PATH))
        return ERR_TARGET_FOLDER;
    return RESULT_OK;
}
