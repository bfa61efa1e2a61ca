// Byte sources and sinks: how the package code reads a package, an old file or a record and
// writes a new file, whatever holds the bytes (a file, memory). Portable: no platform headers, so
// the stub, zevpack and the tests run the same package code over files or memory.
#ifndef ZEV_BYTE_STREAM_H
#define ZEV_BYTE_STREAM_H

#include <stdint.h>

struct ByteSource;
struct ByteSink;

// Reads exactly size bytes at position into buffer. Returns 1 when every byte was read, 0 when
// the read failed or would reach past the end (nothing is then promised about the buffer). A read
// of 0 bytes succeeds wherever it is asked, as it does on a file.
typedef int (*ByteSourceReadFn)(ByteSource* source, uint32_t position, void* buffer, uint32_t size);
// Writes exactly size bytes after the bytes written before. Returns 1 when all were written.
typedef int (*ByteSinkWriteFn)(ByteSink* sink, const void* data, uint32_t size);

struct ByteSource {
    ByteSourceReadFn read;
    void* context;
    uint32_t size;         // bytes the source holds
    uint32_t systemError;  // the platform's error code of the last failed read; 0 when none or unknown
};

struct ByteSink {
    ByteSinkWriteFn write;
    void* context;
    uint32_t written;      // bytes written so far
    uint32_t systemError;  // the platform's error code of the last failed write; 0 when none or unknown
};

inline int SourceRead(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    return source->read(source, position, buffer, size);
}

inline int SinkWrite(ByteSink* sink, const void* data, uint32_t size)
{
    if (!sink->write(sink, data, size)) return 0;
    sink->written += size;
    return 1;
}

// A source over bytes in memory; the bytes must outlive it.
void MemorySourceInit(ByteSource* source, const void* data, uint32_t size);

// A source over part of another: position 0 is the parent's position start, and it holds what the
// parent holds from there, at most limit bytes. The parent must outlive it.
struct ByteWindow {
    ByteSource source;  // read the window through this
    ByteSource* parent;
    uint32_t start;
};
void WindowSourceInit(ByteWindow* window, ByteSource* parent, uint32_t start, uint32_t limit);

// How a long operation reports progress (a per-mille value, computed as ProgressValue does) and
// learns that the user asked to cancel. Either function may be null.
struct ProgressCallbacks {
    void (*report)(void* context, uint32_t permille);
    int (*isCancelled)(void* context);
    void* context;
};

inline void ReportProgress(const ProgressCallbacks* progress, uint32_t permille)
{
    if (progress != 0 && progress->report != 0) progress->report(progress->context, permille);
}

inline int IsCancelled(const ProgressCallbacks* progress)
{
    return progress != 0 && progress->isCancelled != 0 && progress->isCancelled(progress->context);
}

#endif
