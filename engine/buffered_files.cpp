#include "engine/buffered_files.h"

#include "support/file_stream.h"

BOOL OpenOldFileReader(OldFileReader* reader, HANDLE file, const FileBuffers* buffers)
{
    BOOL sized = FileSourceInit(&reader->file, file);
    // Copies step back a little as often as forward: a quarter of the buffer keeps what lies behind.
    ReadAheadSourceInit(&reader->readAhead, &reader->file, buffers->oldFile, buffers->oldFileSize,
                        buffers->oldFileSize / 4);
    return sized;
}

void OpenNewFileWriter(NewFileWriter* writer, HANDLE file, const FileBuffers* buffers)
{
    FileSinkInit(&writer->file, file);
    WriteBehindSinkInit(&writer->writeBehind, &writer->file, buffers->newFile, buffers->newFileSize);
}

ResultCode FinishNewFile(NewFileWriter* writer, ResultCode result)
{
    return FlushWriteBehind(&writer->writeBehind) ? result : ERR_WRITE;
}
