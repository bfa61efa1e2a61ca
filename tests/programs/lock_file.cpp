// Holds a file open without sharing, as another program using it would, so that the updater can
// neither read nor rename it. Usage: lock_file PATH [MILLISECONDS]; it exits after that long
// (two minutes by default) or when it is ended.
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>

int main()
{
    // The path is taken from the wide command line: it names the file whatever the code page.
    int argc = 0;
    WCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL || argc < 2) return 2;
    // The test that waits for the lock opens the file too, to see whether it is locked yet; while
    // it holds the file, this open fails, so it is tried again for a while.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 1000 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_SHARING_VIOLATION) return 1;
            Sleep(10);
        }
    }
    if (file == INVALID_HANDLE_VALUE) return 1;
    Sleep(argc > 2 ? (DWORD)wcstoul(argv[2], NULL, 10) : 120000);
    CloseHandle(file);
    return 0;
}
