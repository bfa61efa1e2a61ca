// The branch filter of a compact record (COMPACT_FLAG_BRANCHES, COMPACT_FLAG_RIP): in x86 code the
// calls to one function carry a different displacement at every call site, and in x86-64 code so do
// the loads of one variable; made absolute (the position after the operand added) they repeat, and
// repeats cost little. docs/COMPACT_RECORD.md ("Branches") has the rule. Portable, in place, no
// state but the position the caller gives.
#ifndef ZEV_BRANCH_FILTER_H
#define ZEV_BRANCH_FILTER_H

#include <stdint.h>

// The header's flags byte: the record's stream is the new file with the operands of its calls and
// jumps (E8, E9) made absolute, and with COMPACT_FLAG_RIP those of its x86-64 [rip + disp32] operands.
#define COMPACT_FLAG_BRANCHES 0x04u
#define COMPACT_FLAG_RIP 0x08u
#define COMPACT_FLAG_FILTERS (COMPACT_FLAG_BRANCHES | COMPACT_FLAG_RIP)
// The most bytes a conversion in pieces holds back: an instruction whose operand is not whole yet.
#define BRANCH_HELD_MAX 5u

enum BranchDirection {
    BRANCHES_ABSOLUTE = 0,  // what the encoder does to the new file
    BRANCHES_RELATIVE = 1,  // what the decoder does to the stream
};

// Converts bytes[0, count), the file's bytes from `position` on, which the scan reaches at an
// instruction boundary of its own (the file's start, or what an earlier call returned), the operands
// that `flags` (COMPACT_FLAG_BRANCHES, COMPACT_FLAG_RIP) name. Returns how far the scan decided:
// count when `last` (the file ends with these bytes: an operand cut by the end is left as it is),
// else the offset of an instruction these bytes do not hold whole (the next call starts there, with
// more bytes; at most BRANCH_HELD_MAX of them are left).
uint32_t ConvertBranches(uint8_t* bytes, uint32_t count, uint32_t position, uint32_t flags, BranchDirection direction,
                         bool last);

#endif
