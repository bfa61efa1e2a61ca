// The classic difference record (versions up to DIFF_MAX_VERSION): a block size and a stream of
// operations that copy blocks or ranges of the old file or supply literal bytes. Decoded from a
// package source against an old-file source into a new-file sink; encoded piece by piece.
#ifndef ZEV_CLASSIC_RECORD_H
#define ZEV_CLASSIC_RECORD_H

#include <stdint.h>

#include "package/package_format.h"
#include "support/block_allocator.h"
#include "support/byte_stream.h"
#include "support/result_codes.h"

// The count of operations met for every opcode above OP_LITERAL_RANGE, which are passed over.
#define OP_PASSED_OVER (OP_LITERAL_RANGE + 1)

// What decoding met, for zevpack's inspect and verify; the stub does not look at it.
struct ClassicRecordInfo {
    uint32_t blockSize;
    uint32_t consumed;                        // record bytes read completely: header, opcodes, operands, literals
    uint32_t operations[OP_PASSED_OVER + 1];  // by opcode, and at OP_PASSED_OVER every opcode passed over
};

struct ClassicDecoder {
    const BlockAllocator* memory;  // the one block buffer comes from here
    ClassicRecordInfo info;
};

// Reads the record at recordPosition of package and writes the new file from its first byte to its
// last. Progress is consumed / recordSize per mille: after each operation (once for a whole
// OP_COPY_BLOCKS run, once per block of OP_LITERAL_BLOCKS) and once more at the end, unless the
// header was refused. The cancel request is asked before the first opcode, after every operation
// and before every block of a run. The record is read up to OP_END, whatever recordSize says.
// Results: RESULT_OK, RESULT_CANCELLED, ERR_PACKAGE_READ (the package ends inside the record, or no
// buffer could be had), ERR_BAD_DIFF (wrong magic, an explicit length above the block size),
// ERR_DIFF_VERSION, ERR_OLD_READ (a copy outside the old file), ERR_WRITE.
ResultCode DecodeClassicRecord(ClassicDecoder* state, ByteSource* package, uint32_t recordPosition,
                               uint32_t recordSize, ByteSource* oldFile, ByteSink* newFile,
                               const ProgressCallbacks* progress);

// An operation as a record stores it: the opcode and its numeric operands. amount is the count of
// OP_COPY_BLOCKS and OP_LITERAL_BLOCKS and the length of OP_COPY_RANGE and OP_LITERAL_RANGE.
// Literal bytes follow the operation in the record; the writer puts them there itself.
struct ClassicOperation {
    uint8_t opcode;
    uint32_t oldOffset;
    uint32_t amount;
};

// magic is DIFF_MAGIC but for tests that write a record the stub must refuse.
ResultCode EncodeClassicRecordHeader(ByteSink* sink, uint32_t blockSize, uint16_t version, const char* magic);
ResultCode EncodeClassicOperation(ByteSink* sink, const ClassicOperation* operation);

#endif
