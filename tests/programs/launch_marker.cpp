// Stands in for the product's program started after a successful update: it writes the file
// "launched.txt" in its working folder, holding its own path, and exits.
#include <windows.h>

int main()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof(path));
    if (length == 0 || length >= sizeof(path)) return 1;
    // Written under a temporary name and then renamed, so that a waiting test never sees half a file.
    HANDLE file = CreateFileA("launched.tmp", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    BOOL ok = WriteFile(file, path, length, &written, NULL) && written == length;
    CloseHandle(file);
    if (!ok || !MoveFileA("launched.tmp", "launched.txt")) return 1;
    return 0;
}
