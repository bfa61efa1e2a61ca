#include "package/compact_record.h"

#include <string.h>

#include "package/branch_filter.h"
#include "package/compact_literal.h"
#include "package/compact_reference_tables.h"
#include "package/diff_record.h"
#include "package/produced_window.h"
#include "package/range_decoder.h"
#include "package/shifted_old.h"
#include "package/table_filter.h"
#include "support/progress.h"

namespace {

// Output is written, progress reported and cancel asked once per full output buffer: a part of the
// window, which holds a whole number of them.
const uint32_t kOutputSize = 64u << 10;
const uint32_t kOldSize = 64u << 10;
// The least the old window reads at a time: a command whose old bytes lie elsewhere reads about
// what it needs, not a whole window, and the commands after it, nearby, mostly find theirs held.
const uint32_t kOldLeastRead = 4u << 10;
const uint32_t kInputSize = 16u << 10;
const uint32_t kGateCount = 2u << COMPACT_HASH_BITS;
const uint32_t kHeldMax = BRANCH_HELD_MAX > TABLE_HELD_MAX ? BRANCH_HELD_MAX : TABLE_HELD_MAX;

// Everything one decoding holds, in one block from the allocator: its size does not depend on
// the files.
struct Workspace {
    CompactModel model;
    // One bit per gate, set where the gate makes its bytes cold: what the loop over a match reads,
    // small enough to stay in the cache where the gates themselves miss it at every byte.
    uint32_t coldGates[kGateCount / 32];
    CompactReferences references;
    uint8_t produced[COMPACT_WINDOW_SIZE];  // the last bytes produced; the unwritten ones end it
    uint8_t old[kOldSize + TABLE_READ_MARGIN];  // a shifted view's read takes one byte more
    uint8_t input[kInputSize];
    // What a flush writes when the stream is converted on the way out: the held-back bytes and a buffer.
    uint8_t relative[kOutputSize + kHeldMax];
};
// A piece of a match is patched whole, and the decoder stays within its fixed bound.
static_assert(kOutputSize <= COMPACT_PATCH_MAX, "a piece fits the patched copy");
static_assert(sizeof(Workspace) <= (8u << 20), "the decoder's memory");
static_assert(TABLE_READ_MARGIN >= 1, "a shifted view's read fits the old bytes");

struct Decoder {
    Workspace* work;
    RangeDecoder coder;
    ByteSource* oldFile;
    ByteSink* newFile;
    const ProgressCallbacks* progress;
    CompactRecordInfo* info;
    CompactReferences* references;  // null when the record carries none
    uint32_t written;      // new bytes produced, buffered ones included
    uint32_t buffered;     // bytes made since the output buffer was last flushed
    uint32_t out;          // new bytes written to the file
    uint32_t filters;      // the operands the stream has absolute (COMPACT_FLAG_FILTERS bits)
    uint32_t tables;       // COMPACT_FLAGS_OF_TABLES: both files' tables are filtered
    uint32_t shifted;      // COMPACT_FLAG_SHIFTED_OLD: commands read the old file's eight views
    uint32_t oldSize;      // the old bytes commands may read: the file's, or its views'
    FileTables oldTables;  // none (all zero) unless the tables are filtered
    FileTables newTables;
    TableState tableState;  // what converting the new file's tables back has reached
    const uint8_t* oldHeld;  // old[oldStart], in the workspace's old bytes
    uint32_t reported;     // the last progress value reported
    uint32_t oldStart;     // old file position of oldHeld[0]
    uint32_t oldFilled;    // old bytes held
    uint32_t oldPosition;  // where the next match reads
    uint32_t oldWanted;    // where the old bytes the command reads end
    uint8_t previous;      // the last new byte
};

// Writes what is made and not yet written. Where the stream's branches are absolute or its tables
// filtered, the bytes are converted on the way out (the window keeps them as the stream has them),
// and the last few are held back while an operand or a table's entry that starts in them may end in
// bytes not made yet.
ResultCode Flush(Decoder* d)
{
    // Bytes decoded from a failed coder are not trusted to the file.
    if (d->coder.failure != RESULT_OK) return d->coder.failure;
    uint32_t count = d->written - d->out;
    const uint8_t* unwritten = d->work->produced + WindowIndex(d->out);
    if (d->filters != 0 || d->tables != 0) {
        uint8_t* relative = d->work->relative;
        // A flush holds at most an output buffer and the bytes the one before held back.
        if (count > sizeof(d->work->relative)) return ERR_BAD_DIFF;
        for (uint32_t i = 0; i < count; ++i) relative[i] = d->work->produced[WindowIndex(d->out + i)];
        const bool last = d->written == d->info->newSize;
        if (d->filters != 0)
            count = ConvertBranches(relative, count, d->out, d->filters, BRANCHES_RELATIVE, last);
        else
            count = ConvertTables(relative, count, d->out, &d->newTables, &d->tableState, TABLES_RAW, last);
        unwritten = relative;
    }
    if (count != 0 && !SinkWrite(d->newFile, unwritten, count)) return ERR_WRITE;
    d->out += count;
    d->buffered = 0;
    uint32_t value = ProgressValue(d->written, d->info->newSize);
    if (value != d->reported) {
        d->reported = value;
        ReportProgress(d->progress, value);
    }
    return IsCancelled(d->progress) ? RESULT_CANCELLED : RESULT_OK;
}

ResultCode Put(Decoder* d, uint8_t byte)
{
    d->work->produced[WindowIndex(d->written)] = byte;
    ++d->buffered;
    ++d->written;
    d->previous = byte;
    return d->buffered == kOutputSize ? Flush(d) : RESULT_OK;
}

// Makes the old window hold `need` bytes from oldPosition, which the caller has checked lie inside
// the old file. A shifted view's read stops where the view ends: its records predict no references,
// so they need 1.
ResultCode HoldOld(Decoder* d, uint32_t need)
{
    const uint32_t offset = d->oldPosition - d->oldStart;
    if (d->oldPosition >= d->oldStart && offset < d->oldFilled && d->oldFilled - offset >= need) return RESULT_OK;
    uint32_t size = d->oldWanted > d->oldPosition ? d->oldWanted - d->oldPosition : 0;
    if (size < kOldLeastRead) size = kOldLeastRead;
    if (size > kOldSize) size = kOldSize;
    if (size > d->oldSize - d->oldPosition) size = d->oldSize - d->oldPosition;
    d->oldFilled = 0;
    d->oldHeld = d->shifted ? ReadShiftedOldBytes(d->oldFile, d->oldPosition, &size, d->work->old)
                            : ReadFilteredBytes(d->oldFile, d->oldPosition, size, &d->oldTables, d->work->old);
    if (d->oldHeld == 0) return ERR_OLD_READ;
    d->oldStart = d->oldPosition;
    d->oldFilled = size;
    return RESULT_OK;
}

// A difference known not to be zero: one of the guesses, else eight mixed decisions from the highest
// bit.
uint32_t DecodeCompactDifference(RangeDecoder* coder, CompactModel* model)
{
    uint32_t guesses[COMPACT_GUESSES];
    uint32_t count = CompactGuesses(model, guesses);
    CompactPending pending;
    for (uint32_t which = 0; which < count; ++which) {
        uint32_t hit = DecodeLikely(coder, CompactPredictGuess(model, which, guesses[which], &pending));
        CompactLearn(model, &pending, hit);
        if (hit != 0) return guesses[which];
    }
    uint32_t node = 1;
    for (uint32_t depth = 0; depth < 8; ++depth) {
        uint32_t bit = DecodeLikely(coder, CompactPredictDifferenceBit(model, node, depth, &pending));
        CompactLearn(model, &pending, bit);
        node = node << 1 | bit;
    }
    return node & 0xFF;
}

// The difference on a byte that is hot, or cold where a gap ends or must be read.
uint32_t DecodeOpenDifference(RangeDecoder* coder, CompactModel* model, CompactCounter* gate, uint8_t old)
{
    uint32_t nonZero;
    if (CompactIsCold(gate)) {
        if (model->coldLeft == 0) {
            model->coldLeft = DecodeNumber(coder, &model->gap);
            // A gap of 0 names no byte: refused, and counted as 1 so that decoding still moves on.
            if (model->coldLeft == 0) {
                if (coder->failure == RESULT_OK) coder->failure = ERR_BAD_DIFF;
                model->coldLeft = 1;
            }
        }
        nonZero = --model->coldLeft == 0;
        if (nonZero) CompactCounterLearn(model, gate, 1);
    } else {
        CompactPrefetchDifference(model, old);
        CompactPending pending;
        nonZero = DecodeLikely(coder, CompactPredictHotFlag(model, gate, old, &pending));
        CompactLearn(model, &pending, nonZero);
    }
    uint32_t difference = nonZero ? DecodeCompactDifference(coder, model) : 0;
    CompactDifferenceDone(model, difference);
    return difference;
}

// Each byte of a match is its old byte plus a difference. Most bytes are cold with more of the gap
// to go: for them the loop keeps its state in locals and reads no more than the gate's cold bit.
void DecodeMatchPiece(RangeDecoder* coder, CompactModel* model, uint32_t* coldGates, const uint8_t* from, uint8_t* to,
                      uint32_t count)
{
    uint32_t oldBytes = model->oldBytes;
    uint32_t flags = model->flags;
    uint32_t coldLeft = model->coldLeft;
    const uint32_t gateBits = model->hashBits + 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t old = from[i];
        oldBytes = oldBytes << 8 | old;
        uint32_t index = CompactGateIndex(flags, oldBytes, gateBits);
        uint32_t bit = 1u << (index & 31);
        if ((coldGates[index >> 5] & bit) != 0 && coldLeft > 1) {
            --coldLeft;
            flags <<= 1;
            to[i] = old;
            continue;
        }
        // Hot bytes come in runs: the next byte's gate (for either flag) and its counter by the old
        // bytes are fetched while this one decodes.
        if (i + 1 < count) {
            uint32_t nextOldBytes = oldBytes << 8 | from[i + 1];
            CompactPrefetch(&model->zeroGate[CompactGateIndex(flags << 1, nextOldBytes, gateBits)]);
            CompactPrefetch(&model->zeroGate[CompactGateIndex(flags << 1 | 1, nextOldBytes, gateBits)]);
            CompactPrefetch(&model->zeroByOld[CompactHash(nextOldBytes, gateBits - 1)]);
        }
        model->oldBytes = oldBytes;
        model->flags = flags;
        model->coldLeft = coldLeft;
        CompactCounter* gate = &model->zeroGate[index];
        to[i] = (uint8_t)(old + DecodeOpenDifference(coder, model, gate, old));
        // The gate may have learnt across the cold limit.
        coldGates[index >> 5] = CompactIsCold(gate) ? coldGates[index >> 5] | bit : coldGates[index >> 5] & ~bit;
        flags = model->flags;
        coldLeft = model->coldLeft;
    }
    model->oldBytes = oldBytes;
    model->flags = flags;
    model->coldLeft = coldLeft;
}

// After piece bytes were made at the end of the window.
ResultCode Produced(Decoder* d, uint32_t piece)
{
    d->previous = d->work->produced[WindowIndex(d->written + piece - 1)];
    d->buffered += piece;
    d->written += piece;
    return d->buffered == kOutputSize ? Flush(d) : RESULT_OK;
}

// length bytes made from the old file: copied unchanged, or (a match) each plus a difference. The
// work goes a piece at a time, as much as the old window and the output buffer both hold, so that
// no byte needs a bounds check of its own.
ResultCode DecodeFromOld(Decoder* d, uint32_t length, bool match)
{
    CompactModel* model = &d->work->model;
    // A match's references are predicted from the old bytes a little past the piece being made.
    CompactReferences* references = match ? d->references : 0;
    if (references != 0 && length != 0) CompactReferencesBeginMatch(references, d->oldPosition, d->written, length);
    const uint32_t need = references == 0 ? 1 : COMPACT_REFERENCE_LOOKAHEAD + 1;
    while (length != 0) {
        ResultCode result = HoldOld(d, need < length ? need : length);
        if (result != RESULT_OK) return result;
        const uint8_t* from = d->oldHeld + (d->oldPosition - d->oldStart);
        uint32_t held = d->oldFilled - (d->oldPosition - d->oldStart);
        uint32_t piece = held;
        if (piece > kOutputSize - d->buffered) piece = kOutputSize - d->buffered;
        if (piece > length) piece = length;
        if (references != 0) {
            piece = CompactReferencesPieceLength(references, held, piece);
            CompactReferencesPatch(references, from, held, piece, references->patched);
            from = references->patched;
        }
        uint8_t* to = d->work->produced + WindowIndex(d->written);
        if (match) {
            DecodeMatchPiece(&d->coder, model, d->work->coldGates, from, to, piece);
        } else {
            memcpy(to, from, piece);
            CompactModelCopied(model, from, piece);
        }
        d->oldPosition += piece;
        length -= piece;
        if ((result = Produced(d, piece)) != RESULT_OK) return result;
    }
    return RESULT_OK;
}

// length bytes copied from the produced ones distance back, as from the old file. A piece stays
// within the window and the output buffer.
ResultCode CopyFromProduced(Decoder* d, uint32_t distance, uint32_t length)
{
    CompactModel* model = &d->work->model;
    uint8_t* window = d->work->produced;
    while (length != 0) {
        uint32_t from = WindowIndex(d->written - distance);
        uint32_t to = WindowIndex(d->written);
        uint32_t piece = COMPACT_WINDOW_SIZE - from;
        if (piece > kOutputSize - d->buffered) piece = kOutputSize - d->buffered;
        if (piece > length) piece = length;
        CopyInWindow(window, from, to, piece);
        CompactModelCopied(model, window + to, piece);
        length -= piece;
        ResultCode result = Produced(d, piece);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

// Literal bytes; after a command that read produced bytes distance back (0: one that read the old
// file), each predicted also by the byte that distance back.
ResultCode DecodeLiterals(Decoder* d, uint32_t length, uint32_t distance)
{
    CompactModel* model = &d->work->model;
    const uint8_t* window = d->work->produced;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t before = d->written >= 2 ? window[WindowIndex(d->written - 2)] : 0;
        int32_t expected = distance != 0 ? window[WindowIndex(d->written - distance)] : -1;
        CompactLiteralPending pending;
        CompactLiteralBegin(&pending, before << 8 | d->previous, d->written, expected);
        for (uint32_t bit = 0; bit < 8; ++bit) {
            uint32_t p1 = CompactPredictLiteralBit(model, &pending);
            CompactLearnLiteralBit(model, &pending, DecodeLikely(&d->coder, p1));
        }
        ResultCode result = Put(d, (uint8_t)pending.node);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

// Where a command reading the old file starts: the old position moved by the delta.
ResultCode MoveOld(Decoder* d, uint32_t distance, uint32_t backwards, uint64_t fromOld)
{
    int64_t position = (int64_t)d->oldPosition + (backwards ? -(int64_t)distance : (int64_t)distance);
    if (position < 0 || position > d->oldSize) return ERR_BAD_DIFF;
    d->oldPosition = (uint32_t)position;
    return fromOld > d->oldSize - d->oldPosition ? ERR_OLD_READ : RESULT_OK;
}

// How far back a command reading produced bytes starts, from its distance number. Only bytes
// produced and still in the window can be read.
ResultCode PlaceInProduced(Decoder* d, uint32_t* distance)
{
    *distance = TakeDistance(d->work->model.recentDistances, *distance);
    if (*distance == 0 || *distance > d->written || *distance > COMPACT_WINDOW_SIZE) return ERR_BAD_DIFF;
    return RESULT_OK;
}

// One command: where it reads (the old file or the bytes produced), then a copy, a match (of old
// bytes only) and literals. Every command makes at least one byte, so a forged record cannot spin
// without output.
ResultCode DecodeCommand(Decoder* d)
{
    CompactModel* model = &d->work->model;
    uint32_t source = DecodeBit(&d->coder, &model->source[model->lastSource]);
    model->lastSource = source;
    bool produced = source == COMPACT_SOURCE_PRODUCED;
    CompactNumberModel* numbers = produced ? model->produced : model->numbers;
    uint32_t distance = DecodeNumber(&d->coder, &numbers[COMPACT_FIELD_DELTA]);
    uint32_t backwards = !produced && distance != 0 ? DecodeBit(&d->coder, &numbers[COMPACT_FIELD_DELTA].sign) : 0;
    uint32_t copy = DecodeNumber(&d->coder, &numbers[COMPACT_FIELD_COPY]);
    uint32_t match = produced ? 0 : DecodeNumber(&d->coder, &numbers[COMPACT_FIELD_MATCH]);
    uint32_t literal = DecodeNumber(&d->coder, &numbers[COMPACT_FIELD_LITERAL]);
    if (d->coder.failure != RESULT_OK) return d->coder.failure;

    uint64_t fromSource = (uint64_t)copy + match;
    uint64_t length = fromSource + literal;
    if (length == 0 || length > d->info->newSize - d->written) return ERR_BAD_DIFF;
    ResultCode result = produced ? PlaceInProduced(d, &distance) : MoveOld(d, distance, backwards, fromSource);
    if (result != RESULT_OK) return result;

    if (produced) {
        ++d->info->repeats;
        d->info->repeatedBytes += (uint32_t)fromSource;
        result = CopyFromProduced(d, distance, copy);
    } else {
        ++d->info->matches;
        d->info->matchedBytes += (uint32_t)fromSource;
        d->oldWanted = d->oldPosition + (uint32_t)fromSource;
        result = DecodeFromOld(d, copy, false);
        if (result == RESULT_OK) result = DecodeFromOld(d, match, true);
    }
    d->info->literalBytes += literal;
    if (result == RESULT_OK) result = DecodeLiterals(d, literal, produced ? distance : 0);
    return result;
}

ResultCode DecodeCommands(Decoder* d)
{
    if (IsCancelled(d->progress)) return RESULT_CANCELLED;
    while (d->written < d->info->newSize) {
        ResultCode result = DecodeCommand(d);
        if (result != RESULT_OK) return result;
    }
    return Flush(d);
}

// With filtered tables the header goes on with their places, which must lie in their files; the
// branch filters apply to added programs only, never with them.
ResultCode ReadRecordTables(PackageCursor* record, uint32_t recordSize, uint32_t oldSize, Decoder* d)
{
    if (recordSize < DIFF_COMPACT_HEADER_SIZE + TablePlacesSize(d->tables) || d->filters != 0) return ERR_BAD_DIFF;
    return ReadTableRanges(record, d->tables, oldSize, d->info->newSize, &d->oldTables, &d->newTables);
}

ResultCode ReadHeader(PackageCursor* record, uint32_t recordSize, uint32_t* newSize, uint8_t* flags)
{
    if (recordSize < DIFF_COMPACT_HEADER_SIZE) return ERR_BAD_DIFF;
    uint16_t version = 0;
    ResultCode result = ReadDiffRecordVersion(record, &version);
    if (result != RESULT_OK) return result;
    if (version != DIFF_COMPACT_VERSION) return ERR_DIFF_VERSION;
    result = ReadPackageU32(record, newSize);
    if (result == RESULT_OK) result = ReadPackageU8(record, flags);
    if (result == RESULT_OK && (*flags & ~(COMPACT_FLAG_REFERENCES | COMPACT_FLAG_FILTERS | COMPACT_FLAGS_OF_TABLES | COMPACT_FLAG_SHIFTED_OLD)) != 0) return ERR_BAD_DIFF;
    return result;
}

}  // namespace

ResultCode DecodeCompactRecord(CompactDecoder* state, ByteSource* package, uint32_t recordPosition,
                               uint32_t recordSize, ByteSource* oldFile, ByteSink* newFile,
                               const ProgressCallbacks* progress)
{
    memset(&state->info, 0, sizeof(state->info));
    PackageCursor record = {package, recordPosition};
    uint8_t flags = 0;
    ResultCode result = ReadHeader(&record, recordSize, &state->info.newSize, &flags);
    if (result != RESULT_OK) return result;
    // A record reaching past 4 GiB of package cannot be there: the read at the limit comes up short.
    uint64_t end = (uint64_t)recordPosition + recordSize;
    uint32_t coderEnd = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)end;

    Decoder d;
    memset(&d, 0, sizeof(d));
    d.filters = flags & COMPACT_FLAG_FILTERS;
    d.tables = flags & COMPACT_FLAGS_OF_TABLES;
    d.info = &state->info;
    d.oldSize = oldFile->size;
    // The views are read alone, from an old file whose views all have a position.
    if ((flags & COMPACT_FLAG_SHIFTED_OLD) != 0) {
        if (flags != COMPACT_FLAG_SHIFTED_OLD || oldFile->size == 0 || oldFile->size > SHIFTED_OLD_MAX) return ERR_BAD_DIFF;
        d.shifted = 1;
        d.oldSize = oldFile->size * SHIFTED_OLD_VIEWS;
    }
    if (d.tables != 0 && (result = ReadRecordTables(&record, recordSize, oldFile->size, &d)) != RESULT_OK) return result;
    state->info.branches = d.filters;
    state->info.tables = d.tables != 0;
    state->info.shiftedOld = d.shifted;

    Workspace* work = (Workspace*)AllocateBlock(state->memory, sizeof(Workspace));
    // As for the classic record, no memory counts as a failure to read the difference data.
    if (work == 0) return ERR_PACKAGE_READ;
    CompactModelInit(&work->model, state->info.newSize);
    // Every gate starts hot.
    memset(work->coldGates, 0, (2u << work->model.hashBits) / 8);
    d.work = work;
    d.oldFile = oldFile;
    d.newFile = newFile;
    d.progress = progress;
    d.reported = 0xFFFFFFFFu;
    RangeDecoderInit(&d.coder, package, record.position, coderEnd, work->input, kInputSize);
    if ((flags & COMPACT_FLAG_REFERENCES) != 0) {
        d.references = &work->references;
        CompactReferencesInit(d.references);
        result = ReadCompactReferenceTables(&d.coder, d.references, oldFile->size, state->info.newSize);
        state->info.references = 1;
        state->info.regions = d.references->regionCount;
    }

    if (result == RESULT_OK) result = DecodeCommands(&d);
    if (d.references != 0) state->info.predictedReferences = d.references->predicted;
    ReportProgress(progress, ProgressValue(d.out, state->info.newSize));
    ReleaseBlock(state->memory, work);
    return result;
}
