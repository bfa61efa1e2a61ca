// The journal an update keeps in the folder it changes, so that a run ended by a power cut or a
// killed process can be undone by the next run (or by zevpack recover). Each step is written, and
// flushed, before it is taken: what the journal does not name was never touched.
//
// Layout: the magic "ZEVJ" and the version (u32, little-endian), then one entry per step:
//   step (u8), name length (u16), name, backup length (u16), backup name, check (u32)
// Names are relative to the folder, code page 932, without terminator. The check is the first four
// bytes of the MD5 of the entry's bytes before it, little-endian. Portable: zevpack reads it too.
#ifndef ZEV_FOLDER_JOURNAL_FORMAT_H
#define ZEV_FOLDER_JOURNAL_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "support/byte_stream.h"

// Hidden, in the folder being updated.
#define FOLDER_JOURNAL_NAME "zev-update.journal"
#define FOLDER_JOURNAL_MAGIC "ZEVJ"
#define FOLDER_JOURNAL_VERSION 200u
#define FOLDER_JOURNAL_HEADER_SIZE 8u
// A name with its terminator, as every path of the updater: a longer one is refused.
#define FOLDER_JOURNAL_NAME_SIZE 260u
#define FOLDER_JOURNAL_ENTRY_MAX (1u + 2u + 2u * (FOLDER_JOURNAL_NAME_SIZE - 1u) + 2u + 4u)

enum JournalStep : uint8_t {
    STEP_UPDATE = 1,   // name moved to backup, then rebuilt under its own name
    STEP_ADD = 2,      // name created; nothing stood there
    STEP_REPLACE = 3,  // a file standing at name moved to backup, then name created
    STEP_REMOVE = 4,   // name moved to backup
    STEP_DONE = 5,     // every step of the run was taken: nothing is to be undone
};

struct JournalEntry {
    JournalStep step;
    char name[FOLDER_JOURNAL_NAME_SIZE];    // empty for STEP_DONE
    char backup[FOLDER_JOURNAL_NAME_SIZE];  // empty for STEP_ADD and STEP_DONE
};

enum JournalRead {
    JOURNAL_ENTRY,    // an entry was read and holds acceptable names
    JOURNAL_END,      // no further whole entry: the end, or a last append cut short
    JOURNAL_REFUSED,  // damaged, or a name that could lead elsewhere than into the folder
};

void WriteJournalHeader(uint8_t header[FOLDER_JOURNAL_HEADER_SIZE]);
// The entry's bytes into output (FOLDER_JOURNAL_ENTRY_MAX bytes); 0 when a name is too long.
size_t EncodeJournalEntry(JournalStep step, const char* name, const char* backup, uint8_t* output);

// A header cut short is an empty journal (JOURNAL_END: the run stopped before its first step);
// JOURNAL_ENTRY when it is whole and this version's. position receives where the entries start.
JournalRead ReadJournalHeader(ByteSource* source, uint32_t* position);
// The entry at position, which moves past it. An entry whose check fails counts as the last append
// cut short when it ends the journal, and as damage anywhere else.
JournalRead ReadJournalEntry(ByteSource* source, uint32_t* position, JournalEntry* entry);

#endif
