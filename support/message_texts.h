// The texts the user reads about a run, looked up by result code and by event code. Every failure
// code and every event code has its entry, checked when this is compiled.
#ifndef ZEV_MESSAGE_TEXTS_H
#define ZEV_MESSAGE_TEXTS_H

#include "support/event_codes.h"
#include "support/result_codes.h"

// The lines EV_FAILED logs before FAILED_CLOSING_LINE, or null for a code that is no failure. Only
// the text of ERR_TARGET_FOLDER holds a %s, for the product title.
const char* FailureText(ResultCode code);

// The line an event adds to the log, with at most one %s, or null for an event that adds none. The
// %s is the event's text, except for EV_TARGET_FOLDER (the target folder) and EV_TARGET_RUNNING
// (the product title). EV_FAILED's line closes the failure's own lines.
const char* EventLogFormat(EventCode code);

// The status line of an event that starts work on a file (%s: its file name), or null.
const char* EventStatusFormat(EventCode code);

#endif
