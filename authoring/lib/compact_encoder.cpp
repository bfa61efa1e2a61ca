#include "authoring/lib/compact_encoder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/range_encoder.h"
#include "package/compact_model.h"
#include "package/package_format.h"

namespace zev {
namespace {

void PutU16(Bytes* out, uint16_t value)
{
    out->push_back((uint8_t)value);
    out->push_back((uint8_t)(value >> 8));
}

void PutU32(Bytes* out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out->push_back((uint8_t)(value >> shift));
}

// Codes the commands with the model the decoder keeps in step with, decision for decision.
class CommandCoder {
public:
    CommandCoder(const Bytes& oldData, const Bytes& newData, Bytes* out)
        : old_(oldData), new_(newData), model_(new CompactModel), coder_(out)
    {
        CompactModelInit(model_.get(), (uint32_t)newData.size());
    }

    // A match goes out as one or more commands: each run of at least kMinCopy unchanged bytes as
    // a copy, which the decoder takes without a decision per byte, the bytes between as matches.
    void Code(const CompactCommand& command)
    {
        // Without a match the old position is of no use: leave it where it is.
        int64_t delta = command.match != 0 ? (int64_t)command.oldPosition - oldPosition_ : 0;
        const size_t newStart = newPosition_;
        uint32_t done = 0;
        do {
            uint32_t copy = SameBytes(command.oldPosition + done, newStart + done, command.match - done);
            if (copy < kMinCopy && done + copy != command.match) copy = 0;
            // The bytes with differences run on to the next long unchanged run.
            uint32_t end = done + copy;
            while (end < command.match) {
                uint32_t same = SameBytes(command.oldPosition + end, newStart + end, command.match - end);
                if (same >= kMinCopy) break;
                end = std::min(end + same + 1, command.match);
            }
            CodeCommand(delta, copy, end - done - copy, end == command.match ? command.literal : 0);
            delta = 0;
            done = end;
        } while (done < command.match);
    }

    void Finish() { coder_.Finish(); }

private:
    // Shorter runs of unchanged bytes cost less as part of a match than as a command of their own
    // (measured on relinked libraries and on bundled scripts: from about 1 KiB on, copies cost
    // nothing in size and spare the decoder a decision per byte).
    static constexpr uint32_t kMinCopy = 1024;

    // How many of the next `limit` bytes from old position oldAt and new position newAt agree.
    uint32_t SameBytes(uint32_t oldAt, size_t newAt, uint32_t limit) const
    {
        uint32_t same = 0;
        while (same < limit && old_[(size_t)oldAt + same] == new_[newAt + same]) ++same;
        return same;
    }

    void CodeCommand(int64_t delta, uint32_t copy, uint32_t match, uint32_t literal)
    {
        CompactNumberModel* numbers = model_->numbers;
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_DELTA], (uint32_t)(delta < 0 ? -delta : delta));
        if (delta != 0) coder_.EncodeBit(&numbers[COMPACT_FIELD_DELTA].sign, delta < 0 ? 1 : 0);
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_COPY], copy);
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_MATCH], match);
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_LITERAL], literal);
        oldPosition_ += delta;
        CodeCopy(copy);
        CodeMatch(match);
        CodeLiterals(literal);
    }

    void CodeCopy(uint32_t length)
    {
        if (length == 0) return;
        CompactModelCopied(model_.get(), &old_[(size_t)oldPosition_], length);
        oldPosition_ += length;
        newPosition_ += length;
        previous_ = new_[newPosition_ - 1];
    }

    void CodeMatch(uint32_t length)
    {
        CompactModel* model = model_.get();
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t old = old_[(size_t)oldPosition_++];
            uint8_t byte = new_[newPosition_++];
            uint32_t difference = (uint8_t)(byte - old);
            coder_.EncodeLikely(CompactPredictNonZero(model, old), difference != 0 ? 1 : 0);
            CompactLearn(model, difference != 0 ? 1 : 0);
            if (difference != 0) {
                uint32_t node = 1;
                for (uint32_t depth = 0; depth < 8; ++depth) {
                    uint32_t bit = (difference >> (7 - depth)) & 1;
                    coder_.EncodeLikely(CompactPredictDifferenceBit(model, node, depth), bit);
                    CompactLearn(model, bit);
                    node = node << 1 | bit;
                }
            }
            CompactDifferenceDone(model, difference);
            previous_ = byte;
        }
    }

    void CodeLiterals(uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t byte = new_[newPosition_++];
            coder_.EncodeTree(model_->literal[previous_], 8, byte);
            previous_ = byte;
        }
    }

    const Bytes& old_;
    const Bytes& new_;
    std::unique_ptr<CompactModel> model_;
    RangeEncoder coder_;
    int64_t oldPosition_ = 0;
    size_t newPosition_ = 0;
    uint8_t previous_ = 0;
};

}  // namespace

Bytes EncodeCompactRecord(const Bytes& oldData, const Bytes& newData, const CompactEncodeOptions& options)
{
    if (oldData.size() >= FILE_POSITION_LIMIT) throw std::length_error("old file of 2 GiB or more");
    if (newData.size() > 0xFFFFFFFFu) throw std::length_error("new file of 4 GiB or more");
    Bytes record(DIFF_MAGIC, DIFF_MAGIC + DIFF_MAGIC_SIZE);
    PutU16(&record, DIFF_COMPACT_VERSION);
    PutU32(&record, (uint32_t)newData.size());
    CommandCoder coder(oldData, newData, &record);
    FindCompactCommands(oldData, newData, options.threads, kCompactMatchPiece,
                        [&](const std::vector<CompactCommand>& commands) {
                            for (const CompactCommand& command : commands) coder.Code(command);
                        });
    coder.Finish();
    return record;
}

}  // namespace zev
