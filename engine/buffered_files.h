// The old and new files of the operations as byte streams over the run's buffers: an old file is
// read ahead, a new file written behind. A new file's bytes are on disk only after
// FinishNewFile, which decides whether writing it failed.
#ifndef ZEV_BUFFERED_FILES_H
#define ZEV_BUFFERED_FILES_H

#include <windows.h>

#include "engine/update_context.h"
#include "support/read_ahead_source.h"
#include "support/write_behind_sink.h"

struct OldFileReader {
    ByteSource file;
    ReadAheadSource readAhead;  // read through readAhead.source
};

struct NewFileWriter {
    ByteSink file;
    WriteBehindSink writeBehind;  // write through writeBehind.sink
};

// FALSE when the file's size cannot be had (it then counts as 0 bytes long).
BOOL OpenOldFileReader(OldFileReader* reader, HANDLE file, const FileBuffers* buffers);
void OpenNewFileWriter(NewFileWriter* writer, HANDLE file, const FileBuffers* buffers);
// Writes what is still held. The result of the work on the file stands unless a held byte cannot
// be written, which makes it ERR_WRITE: those bytes came before whatever ended the work.
ResultCode FinishNewFile(NewFileWriter* writer, ResultCode result);

#endif
