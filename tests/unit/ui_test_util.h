// Helpers for the dialog tests: reading controls, and driving modal dialogs from a second
// thread the way a user would (type, click, answer message boxes).
#ifndef ZEV_UI_TEST_UTIL_H
#define ZEV_UI_TEST_UTIL_H

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

#define MESSAGE_BOX_TEXT_ID 0xFFFF
const DWORD kWaitMs = 15000;

inline void LoadDialogLibraries()
{
    static HMODULE richEdit = LoadLibraryA("RICHED20.dll");
    (void)richEdit;
    InitCommonControls();
}

inline std::string WindowText(HWND window)
{
    char text[4096];
    text[0] = '\0';
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

inline std::string ItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

// The whole text of a rich edit control (up to a megabyte) in code page 932, with CR LF line ends.
inline std::string RichText(HWND richEdit)
{
    std::vector<char> text(1 << 20);
    GETTEXTEX request;
    ZeroMemory(&request, sizeof(request));
    request.cb = (DWORD)text.size();
    request.flags = GT_USECRLF;
    request.codepage = 932;
    SendMessageA(richEdit, EM_GETTEXTEX, (WPARAM)&request, (LPARAM)text.data());
    return text.data();
}

inline std::string ClassOf(HWND window)
{
    char name[256];
    name[0] = '\0';
    GetClassNameA(window, name, sizeof(name));
    return name;
}

// Polls a condition on a driver thread.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs)
{
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// Runs messages of the calling thread until the condition holds.
inline bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs)
{
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

struct FindRequest {
    const char* caption;
    HWND exclude;
    HWND found;
};

inline BOOL CALLBACK MatchDialog(HWND window, LPARAM data)
{
    FindRequest* request = (FindRequest*)data;
    if (window == request->exclude || !IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
    if (request->caption != nullptr && WindowText(window) != request->caption) return TRUE;
    request->found = window;
    return FALSE;
}

// A visible dialog of the given thread with this caption (any caption when null), other than exclude.
inline HWND WaitForDialog(DWORD threadId, const char* caption, HWND exclude = NULL, DWORD timeoutMs = kWaitMs)
{
    FindRequest request = {caption, exclude, NULL};
    WaitUntil(
        [&] {
            EnumThreadWindows(threadId, MatchDialog, (LPARAM)&request);
            return request.found != NULL;
        },
        timeoutMs);
    return request.found;
}

inline HWND WaitForMessageBox(DWORD threadId) { return WaitForDialog(threadId, "zev Self Extract Updater"); }

// What a click on a push button sends to its dialog.
inline void Click(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

inline void WaitGone(HWND window) { WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }); }

// Runs driver on a second thread while body runs (and typically blocks in a modal dialog) on
// this one; driver gets the id of this thread.
inline void WithDriver(const std::function<void(DWORD)>& driver, const std::function<void()>& body)
{
    DWORD threadId = GetCurrentThreadId();
    std::thread thread([&] { driver(threadId); });
    body();
    thread.join();
}

}  // namespace uitest

#endif
