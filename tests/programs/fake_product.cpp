// Stands in for a running product: a top-level window with a given title and class that lives
// for a given time or until a stop file appears.
// Usage: fake_product.exe TITLE CLASS SECONDS [STOP_FILE]
// SECONDS may have a fraction; an empty TITLE gives a window without a title.
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>

#define TIMER_LIFETIME 1
#define TIMER_STOP_FILE 2

static const WCHAR* g_stopFile = NULL;

static LRESULT CALLBACK ProductProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER) {
        if (wParam == TIMER_LIFETIME ||
            (g_stopFile != NULL && GetFileAttributesW(g_stopFile) != INVALID_FILE_ATTRIBUTES))
            DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int main()
{
    // Read from the wide command line: the title names the window whatever the code page.
    int argc = 0;
    WCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL || argc < 4) return 2;
    const WCHAR* title = argv[1];
    const WCHAR* className = argv[2];
    UINT lifetime = (UINT)(wcstod(argv[3], NULL) * 1000.0);
    if (argc >= 5) g_stopFile = argv[4];

    WNDCLASSW windowClass;
    ZeroMemory(&windowClass, sizeof(windowClass));
    windowClass.lpfnWndProc = ProductProc;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = className;
    if (!RegisterClassW(&windowClass)) return 3;
    HWND window = CreateWindowW(className, title, WS_OVERLAPPEDWINDOW, 0, 0, 240, 120, NULL, NULL,
                                windowClass.hInstance, NULL);
    if (window == NULL) return 4;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetTimer(window, TIMER_LIFETIME, lifetime, NULL);
    if (g_stopFile != NULL) SetTimer(window, TIMER_STOP_FILE, 50, NULL);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
