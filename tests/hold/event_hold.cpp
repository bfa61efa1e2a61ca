// A hook the end-to-end driver places on the updater's dialog thread before that thread runs, so
// that a test can act at an exact point of an update: when the dialog has handled a file's first
// progress, press Cancel or end the process there, while the worker still waits for the dialog.
// Without it a test would race an update that runs at disk speed. The plan comes from a named
// mapping the driver fills (EventHoldPlan); the hook looks at nothing else, so loaded into any
// other thread it does nothing.
#include <windows.h>

#include "tests/hold/event_hold.h"

namespace {

EventHoldPlan* OpenPlan()
{
    static EventHoldPlan* plan = nullptr;
    if (plan != nullptr) return plan;
    char name[64];
    wsprintfA(name, EVENT_HOLD_MAPPING_FORMAT, GetCurrentProcessId());
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (mapping == nullptr) return nullptr;
    plan = (EventHoldPlan*)MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(EventHoldPlan));
    CloseHandle(mapping);  // the view keeps the mapping
    return plan;
}

bool StatusIs(HWND dialog, const char* expected)
{
    char status[MAX_PATH * 2];
    status[0] = '\0';
    GetDlgItemTextA(dialog, IDC_STATUS, status, sizeof(status));
    return lstrcmpA(status, expected) == 0;
}

void Act(EventHoldPlan* plan, HWND dialog)
{
    plan->acted = 1;
    if (plan->action == EVENT_HOLD_EXIT) TerminateProcess(GetCurrentProcess(), EVENT_HOLD_EXIT_CODE);
    // As a click would: the dialog's own handler runs before the worker's send returns.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDCANCEL));
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK EventHoldHook(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPRETSTRUCT* message = (const CWPRETSTRUCT*)lParam;
    EventHoldPlan* plan = code == HC_ACTION ? OpenPlan() : nullptr;
    if (plan != nullptr && plan->acted == 0 && message->message == WM_APPLY_EVENT &&
        (DWORD)message->wParam == plan->atEvent && StatusIs(message->hwnd, plan->status))
        Act(plan, message->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
