// Byte sources and sinks over open file handles: the package, an old file, a new file. The handle
// stays the caller's to close. A failed call leaves GetLastError() in the stream's systemError.
#ifndef ZEV_FILE_STREAM_H
#define ZEV_FILE_STREAM_H

#include <windows.h>

#include "support/byte_stream.h"

// Reads at absolute positions below 4 GiB. The size is the file's when this is called; FALSE (and
// a size of 0) when it cannot be had.
BOOL FileSourceInit(ByteSource* source, HANDLE file);
// Writes at the file's current position, one piece after the other.
void FileSinkInit(ByteSink* sink, HANDLE file);

#endif
