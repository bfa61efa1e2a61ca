// What the worker reports to whoever shows the run (the progress dialog, a test, a log). Free of
// includes, like the result codes. The four final events are posted; all others are sent.
#ifndef ZEV_EVENT_CODES_H
#define ZEV_EVENT_CODES_H

// The argument of each event is given beside it: a text lives only until the event is handled.
enum EventCode : unsigned int {
    EV_DONE = 0,                  // final: 0
    EV_FAILED = 1,                // final: the result code
    EV_CANCELLED = 2,             // final: 0
    EV_READING_INFO = 3,          // 0
    EV_SET_TITLE = 4,             // text: the title line
    EV_SHOW_COPYRIGHT = 5,        // 0
    EV_VERIFY_MD5_BEGIN = 6,      // 0
    EV_VERIFY_DATE_BEGIN = 7,     // 0
    EV_VERIFY_MD5_FILE = 8,       // text: the full path
    EV_VERIFY_DATE_FILE = 9,      // text: the full path
    EV_TARGET_FOLDER = 10,        // 0
    EV_UPDATING_FILE = 11,        // text: the full path
    EV_FILE_PROGRESS = 12,        // per mille of the current file
    EV_TOTAL_PROGRESS = 13,       // per mille of all entries
    EV_ADDING_FILE = 14,          // text: the full path
    EV_DELETING_FILE = 15,        // text: the full path
    EV_CHECKING_INTEGRITY = 17,   // 0
    EV_TARGET_RUNNING = 18,       // final: 0
    EV_CHECKING_RUNNING = 19,     // text: the product title
    // The undo of a run that ended without finishing, found by its journal in the folder.
    EV_RECOVERY_BEGIN = 20,       // 0
    EV_RECOVERING_FILE = 21,      // text: the full path of the file put back or removed
    EV_RECOVERY_END = 22,         // 0
    EV_RECOVERY_FAILED = 23,      // text: the full path that could not be put back, or the journal's
    // A package for several old versions: the version the folder holds, or that it holds the new one.
    EV_VERSION_FOUND = 24,        // text: the old version found
    EV_ALREADY_NEW = 25,          // text: the new version
    EV_SET_CAPTION = 100,         // text: the caption
};

#endif
