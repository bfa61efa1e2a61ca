// References in a compact record. When the old and the new file are program images of one kind,
// the record sends both files' section maps and the regions that pair old bytes with new ones
// before its commands; each match's old bytes are then scanned for the rel32 fields of calls,
// jumps and x86-64 [rip + disp32] operands, and for aligned addresses (in the ranges the record
// marks as tables, for 4-byte RVAs and self-relative offsets instead), and each such field whose
// target a region (or the match itself) carries over is replaced by the distance to, or the
// address of, the moved target before the differences apply. Code that only moved then differs
// nowhere. Portable, fixed memory; docs/COMPACT_RECORD.md
// ("References") has the layout and the rule.
#ifndef ZEV_COMPACT_REFERENCES_H
#define ZEV_COMPACT_REFERENCES_H

#include <stdint.h>

#include "package/compact_model.h"
#include "package/executable_references.h"

// The header's flags byte: the record carries reference tables.
#define COMPACT_FLAG_REFERENCES 0x01u
// Regions a record may send; zevpack keeps the longest when a file has more.
#define COMPACT_MAX_REGIONS 32768u
// Ranges of old bytes the record marks as tables of 4-byte offsets.
#define COMPACT_MAX_OFFSET_RANGES 8192u
// What a marked range's fields hold: the target's address (PE: its RVA), or the distance from the
// field's own address to the target.
#define COMPACT_OFFSET_IMAGE 0u
#define COMPACT_OFFSET_SELF 1u
#define COMPACT_OFFSET_KINDS 2u
// Old bytes the scan reads past the first byte of the last field it may start: an 8-byte address.
#define COMPACT_REFERENCE_LOOKAHEAD 7u
// The most bytes patched at a time (the decoder's output buffer).
#define COMPACT_PATCH_MAX (64u << 10)

// Each field of the reference tables is a number with probabilities of its own.
#define COMPACT_TABLE_FORMAT 0
#define COMPACT_TABLE_SECTION 1
#define COMPACT_TABLE_REGION_COUNT 2
#define COMPACT_TABLE_REGION_GAP 3
#define COMPACT_TABLE_REGION_SHIFT 4
#define COMPACT_TABLE_REGION_LENGTH 5
#define COMPACT_TABLE_RANGE_COUNT 6
#define COMPACT_TABLE_RANGE_GAP 7
#define COMPACT_TABLE_RANGE_LENGTH 8
#define COMPACT_TABLE_RANGE_KIND 9
#define COMPACT_TABLE_SECTION_CHANGE 10
#define COMPACT_TABLE_FIELDS 11

// Old bytes [oldStart, oldStart + length) became new bytes [newStart, ...).
struct CompactRegion {
    uint32_t oldStart;
    uint32_t newStart;
    uint32_t length;
};

// Old bytes [oldStart, oldStart + length) hold 4-byte fields of `kind` from oldStart on.
struct CompactOffsetRange {
    uint32_t oldStart;
    uint32_t length;
    uint32_t kind;
};

struct CompactReferences {
    // Only format, addressWidth, imageBase and the sections are used.
    ExecutableImage oldImage;
    ExecutableImage newImage;
    uint32_t regionCount;
    CompactRegion regions[COMPACT_MAX_REGIONS];  // by old start, never overlapping
    uint32_t rangeCount;
    CompactOffsetRange ranges[COMPACT_MAX_OFFSET_RANGES];  // by old start, never overlapping
    CompactNumberModel numbers[COMPACT_TABLE_FIELDS];

    // The match being made: old [matchOld, matchEnd) to new bytes from matchNew.
    uint32_t matchOld;
    uint32_t matchNew;
    uint32_t matchEnd;
    uint32_t at;       // the next old byte to patch
    uint32_t scanAt;   // where the scan goes on
    uint32_t rangeAt;  // the first marked range that ends after scanAt
    // The predicted bytes, from old byte pendingAt on, of a field that ends past the last piece.
    uint32_t pendingAt;
    uint32_t pendingCount;
    uint8_t pending[8];
    uint32_t predicted;  // fields predicted so far
    uint8_t patched[COMPACT_PATCH_MAX];  // the decoder's copy of a piece
};

// Resets everything but the tables for a new record.
void CompactReferencesInit(CompactReferences* references);

// Fills the section map of `format` for one side of the tables.
void CompactReferencesSetFormat(ExecutableImage* image, uint32_t format);

// What section `index` of `image` (whose sections before it are known) is sent against: the old
// side's section of the same index for the new side (`earlier`, when it has one), else the space
// right after the section before (offset and address past its end, length 0).
ExecutableSection CompactSectionBasis(const ExecutableImage* image, const ExecutableImage* earlier, uint32_t index);

// Starts the match over old [oldStart, oldStart + length) that makes new bytes from newStart.
void CompactReferencesBeginMatch(CompactReferences* references, uint32_t oldStart, uint32_t newStart, uint32_t length);

// What the 4-byte field at old offset `field`, holding `value`, holds once its target has moved, when
// it is of `kind` (COMPACT_OFFSET_*) and made at new offset newField; false when its target went
// nowhere. Uses the regions and the match begun last.
bool CompactPredictOffset(const CompactReferences* references, uint32_t kind, uint32_t field, uint32_t value,
                          uint32_t newField, uint32_t* predicted);

// How many of the `count` next bytes of the match to patch at once, when `held` of them (at least
// COMPACT_REFERENCE_LOOKAHEAD + 1, or all that are left) can be read: the scan must see its
// lookahead.
uint32_t CompactReferencesPieceLength(const CompactReferences* references, uint32_t held, uint32_t count);

// Writes to[0, count) the next count old bytes of the match (from[0, count)), each byte of a field
// that a reference carries replaced by the byte it predicts. from holds `held` bytes: every byte
// left in the match, or count + COMPACT_REFERENCE_LOOKAHEAD at least.
void CompactReferencesPatch(CompactReferences* references, const uint8_t* from, uint32_t held, uint32_t count,
                            uint8_t* to);

#endif
