#include "package/branch_filter.h"

#include "package/executable_references.h"
#include "package/package_fields.h"

namespace {

const uint32_t kOperandSize = 4;
// Operands are converted modulo 2^25 and sign-extended from bit 24, so that the top byte of what is
// written is 0x00 or 0xFF again, as it was: the inverse then converts exactly these operands.
const uint32_t kOperandBits = 25;

// How many bytes of the instruction at bytes[at] come before an operand that `flags` convert: 1 for
// E8 and E9, 2 for an opcode and ModRM byte that take a [rip + disp32], 0 for none; kMore when the
// byte after is needed and not given.
const uint32_t kMore = 0xFFFFFFFFu;

uint32_t OperandHead(const uint8_t* bytes, uint32_t at, uint32_t count, uint32_t flags, bool last)
{
    if ((flags & COMPACT_FLAG_BRANCHES) != 0 && (bytes[at] & 0xFE) == 0xE8) return 1;
    if ((flags & COMPACT_FLAG_RIP) == 0 || (relativeOpcodes.kinds[bytes[at]] & RELATIVE_OPCODE_RIP) == 0) return 0;
    if (count - at < 2) return last ? 0 : kMore;
    return TakesRipOperand(bytes[at], bytes[at + 1]) ? 2 : 0;
}

}  // namespace

// An instruction whose operand the rule may convert is followed by it, converted or not, and the scan
// goes on after it: no conversion then changes a byte that another one's decision reads (an opcode,
// a ModRM byte, a top byte of its own operand), and both directions decide alike.
uint32_t ConvertBranches(uint8_t* bytes, uint32_t count, uint32_t position, uint32_t flags, BranchDirection direction,
                         bool last)
{
    const uint32_t sign = 1u << (kOperandBits - 1);
    const uint32_t mask = (1u << kOperandBits) - 1;
    uint32_t at = 0;
    while (at < count) {
        const uint32_t head = OperandHead(bytes, at, count, flags, last);
        if (head == kMore) return at;
        if (head == 0) {
            ++at;
            continue;
        }
        if (count - at < head + kOperandSize) return last ? count : at;
        uint8_t* operand = bytes + at + head;
        at += head + kOperandSize;
        const uint8_t top = operand[kOperandSize - 1];
        if (top != 0x00 && top != 0xFF) continue;
        uint32_t value = LoadU32(operand);
        value = direction == BRANCHES_ABSOLUTE ? value + (position + at) : value - (position + at);
        StoreUnsigned(operand, kOperandSize, ((value & mask) ^ sign) - sign);
    }
    return count;
}
