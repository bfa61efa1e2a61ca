// The full target paths an update has touched, in the order they were touched.
#ifndef ZEV_RESTORE_JOURNAL_H
#define ZEV_RESTORE_JOURNAL_H

#include "support/ptr_list.h"

struct RestoreJournal {
    PtrList* paths;  // of zero-terminated strings the journal owns
};

// Null when memory ran out.
RestoreJournal* JournalCreate(void);
// Copies the path; returns its index, or -1 when there is no journal or memory ran out (nothing
// recorded).
int JournalAdd(RestoreJournal* journal, const char* path);
// 0 for no journal.
int JournalCount(const RestoreJournal* journal);
const char* JournalGet(const RestoreJournal* journal, int index);
void JournalDestroy(RestoreJournal* journal);

#endif
