// Builds the compact difference record that turns one old file into one new file.
#ifndef ZEV_AUTHORING_COMPACT_ENCODER_H
#define ZEV_AUTHORING_COMPACT_ENCODER_H

#include <vector>

#include "authoring/lib/package_writer.h"

namespace zev {

// Prices the literal bytes of a record other ways, beside the coder, to measure what another
// literal coding would cost. Told each literal byte as it is coded, with the byte the last
// command's source would have gone on with there (-1 where it has none).
class CompactLiteralShadow {
public:
    virtual ~CompactLiteralShadow() = default;
    virtual void Start(const Bytes& newData) = 0;
    virtual void Literal(size_t position, int continuation, bool fromProduced) = 0;
    virtual std::vector<double> Bits() const = 0;  // what each way costs since Start
};

// What a record is made of: its commands and bytes, and the bits each part of it costs.
struct CompactRecordStats {
    uint64_t commands = 0;
    uint64_t producedCommands = 0;  // commands that read the bytes produced
    uint64_t copied = 0;
    uint64_t matched = 0;
    uint64_t differing = 0;  // matched bytes whose difference is not zero
    uint64_t literals = 0;
    double tableBits = 0;       // reference tables
    double commandBits = 0;     // the numbers of the commands
    double flagBits = 0;        // the gaps and the flags of hot bytes
    double differenceBits = 0;  // the values of non-zero differences
    double literalBits = 0;
    // What the same literals would cost with one tree for all of them (no context), as a measure
    // of what the context of the byte before buys on this file.
    double literalBitsWithoutContext = 0;
    CompactLiteralShadow* shadow = nullptr;  // told every literal of every record coded, when given
    std::vector<double> shadowBits;          // its bits for this record's literals
};

// When the record's stream is the new file with its branches made absolute (COMPACT_FLAG_BRANCHES,
// and in x86-64 code COMPACT_FLAG_RIP).
enum class CompactBranches {
    kNever,
    kAddedPrograms,  // an x86 or x86-64 program image coded without a base
    kAlways,         // for tests: both filters, whatever the files
};

// When the record codes both programs' base relocations and function tables, or both catalogs'
// string tables, as distances between their entries (COMPACT_FLAG_TABLES, COMPACT_FLAG_CATALOG).
enum class CompactTables {
    kNever,
    kWhenSmaller,  // with a function table or a small catalog, when the record comes out smaller so (coded both ways)
    kAlways,     // whenever both files have one kind of table (for tests)
};

// When the record's commands read the old file at every bit offset (COMPACT_FLAG_SHIFTED_OLD).
enum class CompactShiftedOld {
    kNever,
    kBitcode,  // both files compiler bitcode, the old one of up to kShiftedOldUpTo bytes
    kAlways,   // any old file of 1 to kShiftedOldUpTo bytes (for tests)
};

// The largest old file read at every bit offset: its views take eight times its size, and the
// index over them as much again several times.
constexpr size_t kShiftedOldUpTo = 8u << 20;

struct CompactEncodeOptions {
    unsigned threads = 0;  // 0: hardware concurrency
    // Predict the references of program images (a plain record without: for comparisons).
    bool references = true;
    // Keep a small file's plain record when it is smaller than the one with tables (off: the
    // tables whenever the files allow them, for tests).
    bool plainWhenSmaller = true;
    // Scan a file of up to 4 MiB with every rule the encoder knows and keep the smallest record
    // (off: the first rule alone).
    bool tryScanRules = true;
    CompactBranches branches = CompactBranches::kAddedPrograms;
    CompactTables tables = CompactTables::kWhenSmaller;
    CompactShiftedOld shiftedOld = CompactShiftedOld::kBitcode;
    CompactRecordStats* stats = nullptr;  // filled in, for the record returned, when given
};

// Encodes `newData` in terms of `oldData` (which may be empty: the record is then literals only).
// The bytes are the same whatever the thread count and the platform. Old files must be smaller
// than 2^31 bytes.
Bytes EncodeCompactRecord(const Bytes& oldData, const Bytes& newData,
                          const CompactEncodeOptions& options = {});

}  // namespace zev

#endif
