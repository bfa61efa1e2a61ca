// The texts the user reads about a run, looked up by result code and by event code. Every failure
// code and every event code has its entry, checked when this is compiled.
#ifndef ZEV_MESSAGE_TEXTS_H
#define ZEV_MESSAGE_TEXTS_H

#include <stddef.h>
#include <stdint.h>

#include "support/event_codes.h"
#include "support/result_codes.h"

// Lines of a run that no worker event brings: the first (%s: the updater's own path), the two
// around a rollback, and the one that says why a write was refused.
#define LOG_OPENING_FORMAT "差分ファイル [%s]\r\n"
#define LOG_ROLLBACK_BEGIN "作業途中のファイルを元に戻しています...\r\n"
#define LOG_ROLLBACK_END "作業途中のファイルを元に戻しました.\r\n"
// After a failure's lines, when the system refused a file call in the target folder for lack of
// rights (a folder under Program Files, the updater run without elevation).
#define LOG_NEEDS_ADMINISTRATOR "[エラー] 差分を適用するフォルダの更新には管理者権限が必要です.\r\n"

// The lines EV_FAILED logs before FAILED_CLOSING_LINE, or null for a code that is no failure. Only
// the texts of ERR_TARGET_FOLDER (the product title) and ERR_NO_OLD_VERSION (the old versions the
// package names) hold a %s.
const char* FailureText(ResultCode code);

// The line an event adds to the log, with at most one %s, or null for an event that adds none. The
// %s is the event's text, except for EV_TARGET_FOLDER (the target folder) and EV_TARGET_RUNNING
// (the product title). EV_FAILED's line closes the failure's own lines.
const char* EventLogFormat(EventCode code);

// What the texts of a run name besides an event's own text.
struct RunNames {
    const char* title;
    const char* oldVersion;
    const char* targetFolder;
};

// Everything an event adds to the log, formatted into text: for EV_FAILED the failure's own lines
// and the closing line; names fill the texts that name them. False, and an empty text, for an event
// that adds nothing. A text too long for capacity is cut short.
bool EventLogText(EventCode code, intptr_t argument, const RunNames* names, char* text, size_t capacity);

// The status line of an event that starts work on a file (%s: its file name), or null.
const char* EventStatusFormat(EventCode code);

#endif
