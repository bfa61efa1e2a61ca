#include "package/diff_decoder.h"

#include "support/file_io.h"
#include "support/progress.h"

namespace {

// Working data of one decoding. consumed counts the record bytes read so far.
struct Decoder {
    HANDLE package;
    HANDLE oldFile;
    HANDLE newFile;
    const FileEntry* entry;
    AppState* app;
    BYTE* block;
    DWORD blockSize;
    DWORD capacity;  // bytes the block buffer really holds (see UsableBlockSize)
    DWORD consumed;
};

void SendProgress(const Decoder* d)
{
    SendApplyEvent(d->app, EV_FILE_PROGRESS, (LPARAM)ProgressValue(d->consumed, d->entry->dataSize));
}

// The count grows only once the read has succeeded, so a short read leaves it covering what was
// read completely before.
ResultCode ReadRecord(Decoder* d, void* buffer, DWORD size)
{
    if (!ReadExact(d->package, buffer, size)) return ERR_PACKAGE_READ;
    d->consumed += size;
    return RESULT_OK;
}

ResultCode ReadOperand(Decoder* d, DWORD* value)
{
    *value = 0;
    return ReadRecord(d, value, sizeof(*value));
}

// Explicit lengths pass through the one block buffer, so a longer one cannot be honoured.
ResultCode ReadLength(Decoder* d, DWORD* length)
{
    ResultCode result = ReadOperand(d, length);
    if (result == RESULT_OK && *length > d->blockSize) return ERR_BAD_DIFF;
    return result;
}

ResultCode SeekOld(Decoder* d, DWORD offset)
{
    return SeekAbsolute(d->oldFile, offset) ? RESULT_OK : ERR_OLD_READ;
}

ResultCode CopyOld(Decoder* d, DWORD length)
{
    // More than the buffer holds is more than the old file holds: the read would come up short.
    if (length > d->capacity || !ReadExact(d->oldFile, d->block, length)) return ERR_OLD_READ;
    if (!WriteExact(d->newFile, d->block, length)) return ERR_WRITE;
    return RESULT_OK;
}

ResultCode CopyLiteral(Decoder* d, DWORD length)
{
    // Likewise more than is left of the package.
    if (length > d->capacity) return ERR_PACKAGE_READ;
    ResultCode result = ReadRecord(d, d->block, length);
    if (result != RESULT_OK) return result;
    if (!WriteExact(d->newFile, d->block, length)) return ERR_WRITE;
    return RESULT_OK;
}

// With a block size of 0 every block moves no bytes at all; one pass stands for the whole run, so
// that a huge count cannot keep the worker busy for hours doing nothing.
DWORD BlockRuns(const Decoder* d, DWORD count)
{
    return (d->blockSize == 0 && count > 0) ? 1 : count;
}

ResultCode CopyBlock(Decoder* d)
{
    DWORD offset;
    ResultCode result = ReadOperand(d, &offset);
    if (result == RESULT_OK) result = SeekOld(d, offset);
    if (result == RESULT_OK) result = CopyOld(d, d->blockSize);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

ResultCode CopyBlocks(Decoder* d)
{
    DWORD offset, count;
    ResultCode result = ReadOperand(d, &offset);
    if (result == RESULT_OK) result = ReadOperand(d, &count);
    if (result == RESULT_OK) result = SeekOld(d, offset);
    if (result != RESULT_OK) return result;
    for (DWORD runs = BlockRuns(d, count); runs > 0 && result == RESULT_OK; --runs)
        result = IsCancelRequested(d->app) ? RESULT_CANCELLED : CopyOld(d, d->blockSize);
    // One event for the whole run, also when it stopped early.
    SendProgress(d);
    return result;
}

ResultCode CopyRange(Decoder* d)
{
    DWORD offset, length;
    ResultCode result = ReadOperand(d, &offset);
    if (result == RESULT_OK) result = ReadLength(d, &length);
    if (result == RESULT_OK) result = SeekOld(d, offset);
    if (result == RESULT_OK) result = CopyOld(d, length);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

ResultCode LiteralBlock(Decoder* d)
{
    ResultCode result = CopyLiteral(d, d->blockSize);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

ResultCode LiteralBlocks(Decoder* d)
{
    DWORD count;
    ResultCode result = ReadOperand(d, &count);
    for (DWORD runs = BlockRuns(d, count); runs > 0 && result == RESULT_OK; --runs) {
        if (IsCancelRequested(d->app)) return RESULT_CANCELLED;
        result = LiteralBlock(d);
    }
    return result;
}

ResultCode LiteralRange(Decoder* d)
{
    DWORD length;
    ResultCode result = ReadLength(d, &length);
    if (result == RESULT_OK) result = CopyLiteral(d, length);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

// Runs the operations up to OP_END or the first failure or cancel.
ResultCode RunOperations(Decoder* d)
{
    for (;;) {
        if (IsCancelRequested(d->app)) return RESULT_CANCELLED;
        BYTE opcode;
        ResultCode result = ReadRecord(d, &opcode, 1);
        if (result != RESULT_OK) return result;
        switch (opcode) {
        case OP_END: return RESULT_OK;
        case OP_COPY_BLOCK: result = CopyBlock(d); break;
        case OP_COPY_BLOCKS: result = CopyBlocks(d); break;
        case OP_COPY_RANGE: result = CopyRange(d); break;
        case OP_LITERAL_BLOCK: result = LiteralBlock(d); break;
        case OP_LITERAL_BLOCKS: result = LiteralBlocks(d); break;
        case OP_LITERAL_RANGE: result = LiteralRange(d); break;
        default: break;  // unknown opcodes are passed over
        }
        if (result != RESULT_OK) return result;
    }
}

DWORD SizeOrZero(HANDLE file)
{
    DWORD size = GetFileSize(file, NULL);
    return size == INVALID_FILE_SIZE ? 0 : size;
}

// A block larger than both the old file and the rest of the package can never be filled, so an
// operation that needs one fails on its short read whatever the buffer. Capping the buffer there
// keeps a forged block size from making the stub allocate (and zero) up to 4 GB.
DWORD UsableBlockSize(HANDLE package, HANDLE oldFile, DWORD blockSize)
{
    DWORD position = 0;
    DWORD packageSize = SizeOrZero(package);
    DWORD left = GetPosition(package, &position) && packageSize > position ? packageSize - position : 0;
    DWORD oldSize = SizeOrZero(oldFile);
    DWORD usable = oldSize > left ? oldSize : left;
    return blockSize < usable ? blockSize : usable;
}

BOOL IsDiffMagic(const BYTE* magic)
{
    for (int i = 0; i < DIFF_MAGIC_SIZE; ++i)
        if (magic[i] != (BYTE)DIFF_MAGIC[i]) return FALSE;
    return TRUE;
}

}  // namespace

ResultCode DecodeDiffRecord(HANDLE package, HANDLE oldFile, HANDLE newFile, const FileEntry* entry,
                            AppState* app)
{
    BYTE magic[DIFF_MAGIC_SIZE];
    WORD version = 0;
    DWORD blockSize = 0;
    if (!ReadExact(package, magic, sizeof(magic))) return ERR_PACKAGE_READ;
    if (!IsDiffMagic(magic)) return ERR_BAD_DIFF;
    if (!ReadExact(package, &version, sizeof(version))) return ERR_PACKAGE_READ;
    if (version > DIFF_MAX_VERSION) return ERR_DIFF_VERSION;
    if (!ReadExact(package, &blockSize, sizeof(blockSize))) return ERR_PACKAGE_READ;

    // A zero block size still gets a real buffer, so the pointer handed to the reads is valid.
    DWORD capacity = UsableBlockSize(package, oldFile, blockSize);
    BYTE* block = (BYTE*)HeapAlloc(app->heap, HEAP_ZERO_MEMORY, capacity != 0 ? capacity : 1);
    // The record cannot be processed: reported as a failure to read the difference data.
    if (block == NULL) return ERR_PACKAGE_READ;

    Decoder d = {package, oldFile, newFile, entry, app, block, blockSize, capacity, DIFF_HEADER_SIZE};
    ResultCode result = RunOperations(&d);
    SendProgress(&d);
    HeapFree(app->heap, 0, block);
    if (result == RESULT_OK) SetFileTime(newFile, NULL, NULL, &entry->lastWriteTime);
    return result;
}
