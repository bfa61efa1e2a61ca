// What the driver tells the hook in event_hold.dll: at the event `atEvent` the dialog handles (a
// file's first progress, or the event that names a file being put back) while its status line
// reads `status` (the line that names the file being updated, added, removed or put back), act:
// press Cancel, or end the updater as a power cut would.
#ifndef ZEV_TEST_EVENT_HOLD_H
#define ZEV_TEST_EVENT_HOLD_H

#include <windows.h>

#include "support/event_codes.h"
#include "ui/progress_messages.h"
#include "ui/resource_ids.h"

// The plan's mapping is named after the updater's process id: tests run side by side.
#define EVENT_HOLD_MAPPING_FORMAT "zev-test-event-hold-%lu"
#define EVENT_HOLD_EXIT_CODE 0xDEAD

enum EventHoldAction { EVENT_HOLD_CANCEL = 1, EVENT_HOLD_EXIT = 2 };

struct EventHoldPlan {
    DWORD atEvent;  // EV_FILE_PROGRESS, or EV_RECOVERING_FILE
    char status[MAX_PATH * 2];
    DWORD action;
    volatile LONG acted;
};

#endif
