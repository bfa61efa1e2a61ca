#include "package/classic_record.h"

#include <string.h>

#include "package/diff_record.h"
#include "support/progress.h"

namespace {

// Which numeric operands an opcode has, in this order: the old offset, then the count or length.
bool HasOldOffset(uint8_t opcode)
{
    return opcode == OP_COPY_BLOCK || opcode == OP_COPY_BLOCKS || opcode == OP_COPY_RANGE;
}

bool HasAmount(uint8_t opcode)
{
    return opcode == OP_COPY_BLOCKS || opcode == OP_COPY_RANGE || opcode == OP_LITERAL_BLOCKS ||
           opcode == OP_LITERAL_RANGE;
}

// Working data of one decoding. The consumed count of the record bytes read so far is how far the
// cursor has moved: it moves only past what was read completely.
struct Decoder {
    PackageCursor record;  // the next record byte
    uint32_t start;        // the record's first byte
    ByteSource* oldFile;
    ByteSink* newFile;
    const ProgressCallbacks* progress;
    ClassicRecordInfo* info;
    uint32_t recordSize;
    uint8_t* block;
    uint32_t capacity;  // bytes the block buffer really holds (see UsableBlockSize)
};

uint32_t Consumed(const Decoder* d)
{
    return d->record.position - d->start;
}

void SendProgress(const Decoder* d)
{
    ReportProgress(d->progress, ProgressValue(Consumed(d), d->recordSize));
}

ResultCode ReadOperands(Decoder* d, ClassicOperation* operation)
{
    ResultCode result = RESULT_OK;
    if (HasOldOffset(operation->opcode)) result = ReadPackageU32(&d->record, &operation->oldOffset);
    if (result == RESULT_OK && HasAmount(operation->opcode)) result = ReadPackageU32(&d->record, &operation->amount);
    return result;
}

// Explicit lengths pass through the one block buffer, so a longer one cannot be honoured.
ResultCode CheckLength(const Decoder* d, uint32_t length)
{
    return length > d->info->blockSize ? ERR_BAD_DIFF : RESULT_OK;
}

// Old offsets are given to the platform as signed 32-bit positions: one of 2^31 or more cannot be set.
ResultCode CheckOldOffset(uint32_t offset)
{
    return offset >= FILE_POSITION_LIMIT ? ERR_OLD_READ : RESULT_OK;
}

ResultCode CopyOld(Decoder* d, uint64_t position, uint32_t length)
{
    // More than the buffer holds is more than the old file holds: the read would come up short.
    if (length > d->capacity || position > 0xFFFFFFFFu) return ERR_OLD_READ;
    if (!SourceRead(d->oldFile, (uint32_t)position, d->block, length)) return ERR_OLD_READ;
    if (!SinkWrite(d->newFile, d->block, length)) return ERR_WRITE;
    return RESULT_OK;
}

ResultCode CopyLiteral(Decoder* d, uint32_t length)
{
    // Likewise more than is left of the package.
    if (length > d->capacity) return ERR_PACKAGE_READ;
    ResultCode result = ReadPackageBytes(&d->record, d->block, length);
    if (result != RESULT_OK) return result;
    if (!SinkWrite(d->newFile, d->block, length)) return ERR_WRITE;
    return RESULT_OK;
}

// With a block size of 0 every block moves no bytes at all; one pass stands for the whole run, so
// that a huge count cannot keep the worker busy for hours doing nothing.
uint32_t BlockRuns(const Decoder* d, uint32_t count)
{
    return (d->info->blockSize == 0 && count > 0) ? 1 : count;
}

ResultCode CopyBlock(Decoder* d, const ClassicOperation* op)
{
    ResultCode result = CheckOldOffset(op->oldOffset);
    if (result == RESULT_OK) result = CopyOld(d, op->oldOffset, d->info->blockSize);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

ResultCode CopyBlocks(Decoder* d, const ClassicOperation* op)
{
    ResultCode result = CheckOldOffset(op->oldOffset);
    if (result != RESULT_OK) return result;
    uint64_t position = op->oldOffset;
    for (uint32_t runs = BlockRuns(d, op->amount); runs > 0 && result == RESULT_OK; --runs) {
        result = IsCancelled(d->progress) ? RESULT_CANCELLED : CopyOld(d, position, d->info->blockSize);
        position += d->info->blockSize;
    }
    // One event for the whole run, also when it stopped early.
    SendProgress(d);
    return result;
}

ResultCode CopyRange(Decoder* d, const ClassicOperation* op)
{
    ResultCode result = CheckLength(d, op->amount);
    if (result == RESULT_OK) result = CheckOldOffset(op->oldOffset);
    if (result == RESULT_OK) result = CopyOld(d, op->oldOffset, op->amount);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

ResultCode LiteralBlock(Decoder* d)
{
    ResultCode result = CopyLiteral(d, d->info->blockSize);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

ResultCode LiteralBlocks(Decoder* d, const ClassicOperation* op)
{
    ResultCode result = RESULT_OK;
    for (uint32_t runs = BlockRuns(d, op->amount); runs > 0 && result == RESULT_OK; --runs) {
        if (IsCancelled(d->progress)) return RESULT_CANCELLED;
        result = LiteralBlock(d);
    }
    return result;
}

ResultCode LiteralRange(Decoder* d, const ClassicOperation* op)
{
    ResultCode result = CheckLength(d, op->amount);
    if (result == RESULT_OK) result = CopyLiteral(d, op->amount);
    if (result == RESULT_OK) SendProgress(d);
    return result;
}

ResultCode RunOperation(Decoder* d, const ClassicOperation* op)
{
    switch (op->opcode) {
    case OP_COPY_BLOCK: return CopyBlock(d, op);
    case OP_COPY_BLOCKS: return CopyBlocks(d, op);
    case OP_COPY_RANGE: return CopyRange(d, op);
    case OP_LITERAL_BLOCK: return LiteralBlock(d);
    case OP_LITERAL_BLOCKS: return LiteralBlocks(d, op);
    case OP_LITERAL_RANGE: return LiteralRange(d, op);
    default: return RESULT_OK;  // unknown opcodes are passed over
    }
}

// Runs the operations up to OP_END or the first failure or cancel.
ResultCode RunOperations(Decoder* d)
{
    for (;;) {
        if (IsCancelled(d->progress)) return RESULT_CANCELLED;
        ClassicOperation op = {0, 0, 0};
        ResultCode result = ReadPackageU8(&d->record, &op.opcode);
        if (result != RESULT_OK) return result;
        ++d->info->operations[op.opcode <= OP_LITERAL_RANGE ? op.opcode : OP_PASSED_OVER];
        if (op.opcode == OP_END) return RESULT_OK;
        result = ReadOperands(d, &op);
        if (result == RESULT_OK) result = RunOperation(d, &op);
        if (result != RESULT_OK) return result;
    }
}

// A block larger than both the old file and the rest of the package can never be filled, so an
// operation that needs one fails on its short read whatever the buffer. Capping the buffer there
// keeps a forged block size from making the stub allocate (and zero) up to 4 GB.
uint32_t UsableBlockSize(const PackageCursor* record, const ByteSource* oldFile, uint32_t blockSize)
{
    uint32_t packageSize = record->source->size;
    uint32_t left = packageSize > record->position ? packageSize - record->position : 0;
    uint32_t usable = oldFile->size > left ? oldFile->size : left;
    return blockSize < usable ? blockSize : usable;
}

}  // namespace

ResultCode DecodeClassicRecord(ClassicDecoder* state, ByteSource* package, uint32_t recordPosition,
                               uint32_t recordSize, ByteSource* oldFile, ByteSink* newFile,
                               const ProgressCallbacks* progress)
{
    memset(&state->info, 0, sizeof(state->info));
    Decoder d = {{package, recordPosition}, recordPosition, oldFile, newFile, progress, &state->info, recordSize, 0, 0};
    uint16_t version = 0;
    ResultCode result = ReadDiffRecordVersion(&d.record, &version);
    if (result != RESULT_OK) return result;
    if (version > DIFF_MAX_VERSION) return ERR_DIFF_VERSION;
    result = ReadPackageU32(&d.record, &state->info.blockSize);
    if (result != RESULT_OK) return result;

    // A zero block size still gets a real buffer, so the pointer handed to the reads is valid.
    d.capacity = UsableBlockSize(&d.record, oldFile, state->info.blockSize);
    d.block = (uint8_t*)AllocateBlock(state->memory, d.capacity != 0 ? d.capacity : 1);
    // The record cannot be processed: reported as a failure to read the difference data.
    if (d.block == 0) return ERR_PACKAGE_READ;

    result = RunOperations(&d);
    SendProgress(&d);
    state->info.consumed = Consumed(&d);
    ReleaseBlock(state->memory, d.block);
    return result;
}

ResultCode EncodeClassicRecordHeader(ByteSink* sink, uint32_t blockSize, uint16_t version, const char* magic)
{
    ResultCode result = WritePackageBytes(sink, magic, DIFF_MAGIC_SIZE);
    if (result == RESULT_OK) result = WritePackageU16(sink, version);
    if (result == RESULT_OK) result = WritePackageU32(sink, blockSize);
    return result;
}

ResultCode EncodeClassicOperation(ByteSink* sink, const ClassicOperation* operation)
{
    ResultCode result = WritePackageU8(sink, operation->opcode);
    if (result == RESULT_OK && HasOldOffset(operation->opcode)) result = WritePackageU32(sink, operation->oldOffset);
    if (result == RESULT_OK && HasAmount(operation->opcode)) result = WritePackageU32(sink, operation->amount);
    return result;
}
