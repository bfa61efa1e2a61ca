#include "authoring/lib/compact_encoder.h"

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
        CompactModelInit(model_.get());
    }

    void Code(const CompactCommand& command)
    {
        // Without a match the old position is of no use: leave it where it is.
        int64_t delta = command.match != 0 ? (int64_t)command.oldPosition - oldPosition_ : 0;
        CompactNumberModel* numbers = model_->numbers;
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_DELTA], (uint32_t)(delta < 0 ? -delta : delta));
        if (delta != 0) coder_.EncodeBit(&numbers[COMPACT_FIELD_DELTA].sign, delta < 0 ? 1 : 0);
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_MATCH], command.match);
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_LITERAL], command.literal);
        oldPosition_ += delta;
        CodeMatch(command.match);
        CodeLiterals(command.literal);
    }

    void Finish() { coder_.Finish(); }

private:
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
