/*
 * Reads a difference record with bounds checks on every field: the magic, a two-byte little-endian
 * version, a four-byte block size, then operations until OP_END. ReplayDiff is given the old file
 * and rebuilds the new one in result.output. ScanDiff passes no old file, so it only checks the
 * structure and adds up newSize, the operation counts and the longest explicit length. Both paths
 * run through ScanOrReplay, which also requires OP_END to be the record's last byte.
 */
#include "authoring/lib/diff_replay.h"

#include <cstdint>
#include <cstring>

namespace zev {

namespace {

class RecordReader {
public:
    RecordReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Take(size_t count, const uint8_t*& bytes)
    {
        // Written as a subtraction so a large count cannot wrap position_ + count; position_ never
        // passes size_.
        if (size_ - position_ < count) return false;
        bytes = data_ + position_;
        position_ += count;
        return true;
    }
    bool U32(uint32_t& value)
    {
        const uint8_t* p;
        if (!Take(4, p)) return false;
        // Little-endian: bytes 01 00 00 00 read as 1.
        value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return true;
    }
    size_t position() const { return position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

bool Fail(ReplayResult& result, const std::string& why)
{
    result.error = why;
    return false;
}

// Without the old file (a scan), copies are only counted.
bool CopyFromOld(ReplayResult& result, const Bytes* old, uint32_t offset, uint64_t length)
{
    if (offset >= 0x80000000u) return Fail(result, "copy offset at or above 2^31");
    result.newSize += length;
    // A scan stops here, after counting the length and checking the offset, without touching old
    // data.
    if (!old) return true;
    // The sum is computed in 64 bits, so an offset near 2^31 plus a long length cannot wrap.
    if (uint64_t(offset) + length > old->size()) return Fail(result, "copy reaches past the end of the old file");
    result.output.insert(result.output.end(), old->begin() + offset, old->begin() + offset + length);
    return true;
}

void AppendLiteral(ReplayResult& result, const Bytes* old, const uint8_t* p, uint64_t length)
{
    result.newSize += length;
    if (old) result.output.insert(result.output.end(), p, p + length);
}

bool Run(RecordReader& in, const Bytes* old, ReplayResult& result)
{
    const uint8_t* p;
    if (!in.Take(DIFF_MAGIC_SIZE, p)) return Fail(result, "record shorter than its header");
    if (std::memcmp(p, DIFF_MAGIC, DIFF_MAGIC_SIZE) != 0) return Fail(result, "wrong record magic");
    if (!in.Take(2, p)) return Fail(result, "record shorter than its header");
    result.version = uint16_t(p[0] | p[1] << 8);
    if (result.version > DIFF_MAX_VERSION) return Fail(result, "record version above 100");
    if (!in.U32(result.blockSize)) return Fail(result, "record shorter than its header");
    const uint64_t block = result.blockSize;

    for (;;) {
        if (!in.Take(1, p)) return Fail(result, "record has no OP_END within its size");
        const uint8_t opcode = *p;
        // Opcodes 7 and above all share the last counter.
        ++result.opCounts[opcode < 7 ? opcode : 7];
        uint32_t offset = 0, count = 0, length = 0;
        switch (opcode) {
        case OP_END:
            return true;
        case OP_COPY_BLOCK:
            if (!in.U32(offset)) return Fail(result, "record ends inside an operation");
            // A single block copy takes its length from the header's block size.
            if (!CopyFromOld(result, old, offset, block)) return false;
            break;
        case OP_COPY_BLOCKS:
            if (!in.U32(offset) || !in.U32(count)) return Fail(result, "record ends inside an operation");
            if (offset >= 0x80000000u) return Fail(result, "copy offset at or above 2^31");
            // Both factors fit in 32 bits, so their 64-bit product cannot overflow.
            if (!CopyFromOld(result, old, offset, block * count)) return false;
            break;
        case OP_COPY_RANGE:
            if (!in.U32(offset) || !in.U32(length)) return Fail(result, "record ends inside an operation");
            // Explicit lengths may not exceed the block size; the largest one seen is kept for the
            // caller.
            if (length > block) return Fail(result, "copy range longer than the block size");
            if (length > result.longestExplicitLength) result.longestExplicitLength = length;
            if (!CopyFromOld(result, old, offset, length)) return false;
            break;
        case OP_LITERAL_BLOCK:
            if (!in.Take(size_t(block), p)) return Fail(result, "record ends inside literal bytes");
            AppendLiteral(result, old, p, block);
            break;
        case OP_LITERAL_BLOCKS:
            if (!in.U32(count)) return Fail(result, "record ends inside an operation");
            // On a 32-bit build the product can exceed size_t, and it must be refused before the
            // cast.
            if (block * count > SIZE_MAX || !in.Take(size_t(block * count), p))
                return Fail(result, "record ends inside literal bytes");
            AppendLiteral(result, old, p, block * count);
            break;
        case OP_LITERAL_RANGE:
            if (!in.U32(length)) return Fail(result, "record ends inside an operation");
            if (length > block) return Fail(result, "literal range longer than the block size");
            if (length > result.longestExplicitLength) result.longestExplicitLength = length;
            if (!in.Take(length, p)) return Fail(result, "record ends inside literal bytes");
            AppendLiteral(result, old, p, length);
            break;
        default:
            break;  // passed over, as the updater does
        }
    }
}

}  // namespace

// Declared ahead because both entry points above call it.
static ReplayResult ScanOrReplay(const uint8_t* record, size_t size, const Bytes* oldData);

ReplayResult ReplayDiff(const uint8_t* record, size_t size, const Bytes& oldData)
{
    return ScanOrReplay(record, size, &oldData);
}

ReplayResult ScanDiff(const uint8_t* record, size_t size) { return ScanOrReplay(record, size, nullptr); }

static ReplayResult ScanOrReplay(const uint8_t* record, size_t size, const Bytes* oldData)
{
    ReplayResult result;
    RecordReader in(record, size);
    // consumed is set even on failure and shows how far parsing got.
    result.ok = Run(in, oldData, result);
    result.consumed = in.position();
    // A well-formed operation stream followed by extra bytes still counts as a failure.
    if (result.ok && result.consumed != size) {
        result.ok = false;
        result.error = "record ends before its stated size";
    }
    return result;
}

}  // namespace zev
