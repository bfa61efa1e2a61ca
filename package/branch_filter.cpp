#include "package/branch_filter.h"

namespace {

const uint32_t kOperandSize = 4;
// Operands are converted modulo 2^25 and sign-extended from bit 24, so that the top byte of what is
// written is 0x00 or 0xFF again, as it was: the inverse then converts exactly these operands.
const uint32_t kOperandBits = 25;

uint32_t LoadOperand(const uint8_t* bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

void StoreOperand(uint8_t* bytes, uint32_t value)
{
    for (uint32_t i = 0; i < kOperandSize; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

}  // namespace

// An E8 or E9 is followed by its operand, converted or not, and the scan goes on after it: no
// conversion then changes a byte that another one's decision reads, and both directions decide alike.
uint32_t ConvertBranches(uint8_t* bytes, uint32_t count, uint32_t position, BranchDirection direction, bool last)
{
    const uint32_t sign = 1u << (kOperandBits - 1);
    const uint32_t mask = (1u << kOperandBits) - 1;
    uint32_t at = 0;
    while (at < count) {
        if ((bytes[at] & 0xFE) != 0xE8) {
            ++at;
            continue;
        }
        if (count - at <= kOperandSize) return last ? count : at;
        uint8_t* operand = bytes + at + 1;
        at += 1 + kOperandSize;
        const uint8_t top = operand[kOperandSize - 1];
        if (top != 0x00 && top != 0xFF) continue;
        uint32_t value = LoadOperand(operand);
        value = direction == BRANCHES_ABSOLUTE ? value + (position + at) : value - (position + at);
        StoreOperand(operand, ((value & mask) ^ sign) - sign);
    }
    return count;
}
