// What the driver tells the hook in event_hold.dll: after the dialog has handled `afterEvent`
// with the text `afterText`, at the next `atEvent` it handles (that very one when they are the
// same), act: press Cancel, or end the updater as a power cut would.
#ifndef ZEV_TEST_EVENT_HOLD_H
#define ZEV_TEST_EVENT_HOLD_H

#include <windows.h>

#define EVENT_HOLD_MAPPING "zev-test-event-hold"
#define EVENT_HOLD_MESSAGE (WM_USER + 1000)  // the dialog's WM_APPLY_EVENT
#define EVENT_HOLD_EXIT_CODE 0xDEAD

enum EventHoldAction { EVENT_HOLD_CANCEL = 1, EVENT_HOLD_EXIT = 2 };

struct EventHoldPlan {
    DWORD afterEvent;
    char afterText[MAX_PATH * 2];
    DWORD atEvent;
    DWORD action;
    volatile LONG armed;
    volatile LONG acted;
};

#endif
