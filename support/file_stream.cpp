/*
 * Adapts open file handles to the ByteSource and ByteSink callbacks. The handle travels in
 * context, each read seeks to an absolute position before an exact read, writes follow one
 * another, and any failure stores GetLastError() in systemError.
 */
#include "support/file_stream.h"

#include "support/file_io.h"

namespace {

int ReadFileAt(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    // An empty read succeeds without moving the file pointer.
    if (size == 0) return 1;
    HANDLE file = (HANDLE)source->context;
    LONG high = 0;
    // Cleared first because, with a high part passed, INVALID_SET_FILE_POINTER is also a valid low
    // half, so only a set error marks failure; passing high (0) makes positions from 2 GiB up
    // count as unsigned.
    SetLastError(NO_ERROR);
    if (SetFilePointer(file, (LONG)position, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        source->systemError = GetLastError();
        return 0;
    }
    // A read that comes up short at the end of the file leaves no error of the platform's: 0.
    SetLastError(NO_ERROR);
    if (ReadExact(file, buffer, size)) return 1;
    source->systemError = GetLastError();
    return 0;
}

int WriteFileNext(ByteSink* sink, const void* data, uint32_t size)
{
    SetLastError(NO_ERROR);
    if (WriteExact((HANDLE)sink->context, data, size)) return 1;
    sink->systemError = GetLastError();
    return 0;
}

}  // namespace

BOOL FileSourceInit(ByteSource* source, HANDLE file)
{
    source->read = ReadFileAt;
    source->context = file;
    source->systemError = 0;
    // Only the low 32 bits of the size are asked for, matching the sub-4 GiB positions the reader
    // takes.
    DWORD size = GetFileSize(file, NULL);
    if (size == INVALID_FILE_SIZE) {
        source->systemError = GetLastError();
        source->size = 0;
        return FALSE;
    }
    source->size = size;
    return TRUE;
}

void FileSinkInit(ByteSink* sink, HANDLE file)
{
    sink->write = WriteFileNext;
    sink->context = file;
    sink->written = 0;
    sink->systemError = 0;
}
