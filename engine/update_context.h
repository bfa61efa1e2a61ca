// What the engine's operations need from the run: the folder they work in, the version whose
// backups they make, the journals they record in, and whom they report to.
#ifndef ZEV_UPDATE_CONTEXT_H
#define ZEV_UPDATE_CONTEXT_H

#include <windows.h>

#include "engine/fingerprint_memo.h"
#include "support/block_allocator.h"
#include "support/byte_stream.h"
#include "support/event_sink.h"
#include "support/folder_journal.h"
#include "support/folder_path.h"
#include "support/restore_journal.h"
#include "support/result_codes.h"

// Buffers the operations read old files and write new files through, lent by the run for its
// whole length; a null buffer means that side is read or written directly.
struct FileBuffers {
    void* oldFile;
    uint32_t oldFileSize;
    void* newFile;
    uint32_t newFileSize;
};

struct UpdateContext {
    FolderPath folder;                  // the target folder
    const char* oldVersion;             // names the backups
    RestoreJournal* journal;            // every touched path, in order
    // The journal in the folder, where each step is written before it is taken; null for none.
    FolderJournal* folderJournal;
    const EventSink* events;            // the file and verification events
    const ProgressCallbacks* progress;  // per mille of the current file, and the cancel request
    const BlockAllocator* memory;       // a decoder's buffers
    // The platform's error behind the last failure of an operation, 0 when it had none: what
    // GetLastError() said where a file call failed, kept beside the result code.
    DWORD systemError;
    FileBuffers buffers;
    // While the installed version is searched for, the MD5 fingerprints computed so far; null
    // otherwise, and every file is hashed when checked.
    FingerprintMemo* fingerprints;
};

// Keeps the platform's error of the file call that has just failed beside its result code.
inline ResultCode Failed(UpdateContext* context, ResultCode result)
{
    context->systemError = GetLastError();
    return result;
}

#endif
