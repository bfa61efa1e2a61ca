/*
 * Keeps owned copies of paths in a PtrList: each JournalAdd allocates one copy, and JournalDestroy
 * frees every copy, then the list, then the journal.
 */
#include "support/restore_journal.h"

#include <string.h>

RestoreJournal* JournalCreate(void)
{
    RestoreJournal* journal = (RestoreJournal*)GlobalAlloc(GPTR, sizeof(RestoreJournal));
    if (journal == NULL) return NULL;
    journal->paths = PtrListCreate(PTR_LIST_STEP);
    if (journal->paths == NULL) {
        GlobalFree(journal);
        return NULL;
    }
    return journal;
}

int JournalAdd(RestoreJournal* journal, const char* path)
{
    if (journal == NULL) return -1;
    size_t length = strlen(path);
    // GPTR zero-fills, so the extra byte is the terminator that the memcpy of length bytes leaves
    // out.
    char* copy = (char*)GlobalAlloc(GPTR, length + 1);
    if (copy == NULL) return -1;
    memcpy(copy, path, length);
    int index = PtrListAppend(journal->paths, copy);
    // On a failed append the copy is freed, so nothing is recorded.
    if (index < 0) GlobalFree(copy);
    return index;
}

int JournalCount(const RestoreJournal* journal)
{
    return journal != NULL ? PtrListCount(journal->paths) : 0;
}

const char* JournalGet(const RestoreJournal* journal, int index)
{
    return (const char*)PtrListGet(journal->paths, index);
}

void JournalDestroy(RestoreJournal* journal)
{
    if (journal == NULL) return;
    // Frees each copy before the list that points to them.
    for (int i = 0; i < PtrListCount(journal->paths); ++i) GlobalFree(PtrListGet(journal->paths, i));
    PtrListDestroy(journal->paths);
    GlobalFree(journal);
}
