// The compact record: every encoding rebuilds its new file through the updater's decoder, and no
// record, however forged or cut, makes the decoder read outside the record or the old file, write
// more than the stated size, or answer anything but a clean result code. An independent decoder
// written here from the record's description checks the updater's one on every hostile record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "authoring/lib/compact_encoder.h"
#include "authoring/lib/compact_literal.h"
#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/compact_reference_tables.h"
#include "authoring/lib/memory_streams.h"
#include "authoring/lib/range_encoder.h"
#include "authoring_test_support.h"
#include "branch_rule.h"
#include "table_rule.h"
#include "tests/helpers/little_endian.h"
#include "package/branch_filter.h"
#include "package/compact_model.h"
#include "package/compact_record.h"
#include "package/compact_references.h"
#include "package/shifted_old.h"
#include "package/table_filter.h"
#include "tests/helpers/bit_stream.h"
#include "tests/helpers/message_catalog.h"
#include "tests/helpers/program_image.h"

namespace zev {
namespace {

using zevtest::BranchesByTheRule;
using zevtest::RandomBytes;

// A source that notes every read outside [allowedStart, allowedEnd) of its parent.
struct CheckingSource {
    ByteSource source;
    ByteSource* parent;
    uint32_t allowedStart;
    uint64_t allowedEnd;
    bool strayRead;
};

int CheckedRead(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    CheckingSource* self = static_cast<CheckingSource*>(source->context);
    if (size != 0 && (position < self->allowedStart || uint64_t(position) + size > self->allowedEnd)) {
        self->strayRead = true;
    }
    return SourceRead(self->parent, position, buffer, size);
}

void CheckingSourceInit(CheckingSource* out, ByteSource* parent, uint32_t start, uint64_t end)
{
    *out = {{CheckedRead, out, parent->size, 0}, parent, start, end, false};
}

// A sink that notes any byte past its limit.
struct LimitedSink {
    ByteSink sink;
    Bytes bytes;
    uint64_t limit;
    bool overrun;
};

int LimitedWrite(ByteSink* sink, const void* data, uint32_t size)
{
    LimitedSink* self = static_cast<LimitedSink*>(sink->context);
    if (self->bytes.size() + size > self->limit) self->overrun = true;
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    self->bytes.insert(self->bytes.end(), begin, begin + size);
    return 1;
}

struct Decoded {
    ResultCode result;
    Bytes output;
    CompactRecordInfo info;
    std::vector<uint32_t> reports;
};

struct ProgressLog {
    std::vector<uint32_t> reports;
    size_t cancelAfter = SIZE_MAX;  // reports before cancel is asked for
};

void LogReport(void* context, uint32_t permille)
{
    static_cast<ProgressLog*>(context)->reports.push_back(permille);
}

int CancelWhenDue(void* context)
{
    ProgressLog* log = static_cast<ProgressLog*>(context);
    return log->reports.size() >= log->cancelAfter;
}

// Decodes record, placed between guard bytes in a package, with every read and write checked.
Decoded DecodeChecked(const Bytes& record, const Bytes& oldData, ProgressLog* log = nullptr)
{
    Bytes package(37 + record.size() + 41, 0x5A);
    std::fill(package.begin(), package.begin() + 37, uint8_t(0xA5));
    std::copy(record.begin(), record.end(), package.begin() + 37);
    ByteSource packageBytes, oldBytes;
    BytesSourceInit(&packageBytes, package);
    BytesSourceInit(&oldBytes, oldData);
    CheckingSource packageSource, oldSource;
    CheckingSourceInit(&packageSource, &packageBytes, 37, 37 + uint64_t(record.size()));
    CheckingSourceInit(&oldSource, &oldBytes, 0, oldData.size());

    uint32_t stated = record.size() >= 10 ? uint32_t(record[6] | record[7] << 8 | record[8] << 16 | record[9] << 24) : 0;
    LimitedSink sink{{LimitedWrite, nullptr, 0, 0}, {}, stated, false};
    sink.sink.context = &sink;
    ProgressLog ownLog;
    if (log == nullptr) log = &ownLog;
    ProgressCallbacks progress{LogReport, CancelWhenDue, log};
    BlockAllocator memory;
    SystemAllocatorInit(&memory);
    CompactDecoder decoder{&memory, {}};
    ResultCode result = DecodeCompactRecord(&decoder, &packageSource.source, 37, uint32_t(record.size()),
                                            &oldSource.source, &sink.sink, &progress);
    EXPECT_FALSE(packageSource.strayRead) << "read outside the record";
    EXPECT_FALSE(oldSource.strayRead) << "read outside the old file";
    EXPECT_FALSE(sink.overrun) << "wrote past the stated size";
    EXPECT_EQ(sink.sink.written, sink.bytes.size());
    return {result, sink.bytes, decoder.info, log->reports};
}

// --- An independent decoder: the record as docs/COMPACT_RECORD.md describes it, kept simple. ---

// Mixes counters, each picked by a context, into the probability of a 1.
class Mixed {
public:
    Mixed()
    {
        static const int kPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                        310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                        3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
        for (int d = -2047; d <= 2047; ++d) {
            int at = (d + 2048) / 128, w = (d + 2048) % 128;
            squash_[d + 2047] = (kPoints[at] * (128 - w) + kPoints[at + 1] * w + 64) / 128;
        }
        for (int p = 0; p < 4096; ++p) {
            int d = -2047;
            while (d < 2047 && squash_[d + 2047] < p) ++d;
            stretch_[p] = d;
        }
    }

    struct Counter {
        int p = 32768;
        int n = 0;
    };

    int Predict(std::vector<Counter*> inputs, std::vector<int>* weights)
    {
        inputs_ = inputs;
        weights_ = weights;
        int64_t dot = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            stretched_[i] = stretch_[inputs[i]->p / 16];
            dot += int64_t(stretched_[i]) * (*weights)[i];
        }
        int d = int(std::clamp<int64_t>(dot / 65536, -2047, 2047));
        return p_ = std::clamp(squash_[d + 2047], 1, 4095);
    }

    void Learn(int bit)
    {
        int error = ((bit << 12) - p_) * 6;
        for (size_t i = 0; i < inputs_.size(); ++i) {
            (*weights_)[i] = std::clamp((*weights_)[i] + stretched_[i] * error / 65536, -(1 << 24), 1 << 24);
            Teach(inputs_[i], bit);
        }
    }

    int Stretch(int p) const { return stretch_[p]; }
    int Squash(int d) const { return std::clamp(squash_[std::clamp(d, -2047, 2047) + 2047], 1, 4095); }

    static void Teach(Counter* c, int bit)
    {
        int step = 65536 / (c->n + 2);
        c->p = bit ? c->p + (65535 - c->p) * step / 65536 : c->p - c->p * step / 65536;
        c->n = std::min(c->n + 1, 15);
    }

private:
    int squash_[4095];
    int stretch_[4096];
    std::vector<Counter*> inputs_;
    std::vector<int>* weights_ = nullptr;
    int stretched_[3] = {};
    int p_ = 0;
};

class ModelDecoder {
public:
    ModelDecoder(const Bytes& record, const Bytes& old)
        : record_(record), old_(old), probabilities_(kTotal, 1024), zeroWeights_(16, std::vector<int>(3, 21845)),
          byteWeights_(8, std::vector<int>(2, 32768))
    {
    }

    // Matched bytes that were cold, and hot; non-zero differences found by a gap.
    uint64_t cold_ = 0, hot_ = 0, gapEnds_ = 0;
    // Non-zero differences named by a guess, and coded bit by bit.
    uint64_t guessed_ = 0, treeCoded_ = 0;
    // Literals coded with an expected byte.
    uint64_t expectedLiterals_ = 0;

    ResultCode Run(Bytes* out)
    {
        if (record_.size() < 11) return ERR_BAD_DIFF;
        if (std::memcmp(record_.data(), "ZEF ", 4) != 0) return ERR_BAD_DIFF;
        if ((record_[4] | record_[5] << 8) != 208) return ERR_DIFF_VERSION;
        if ((record_[10] & ~125) != 0) return ERR_BAD_DIFF;
        uint64_t size = size_ = record_[6] | record_[7] << 8 | record_[8] << 16 | uint64_t(record_[9]) << 24;
        // Hashed tables as large as the new size's bit length, within 2^12 and 2^18 (the gate's twice).
        int length = 0;
        while (length < 64 && (size >> length) != 0) ++length;
        bits_ = std::clamp(length, 12, 18);
        gate_.resize(2u << bits_);
        zeroByHistory_.resize(1 << 16);
        zeroByOld_.resize(1u << bits_);
        byteByLast_.resize(1 << 16);
        byteByOld_.resize(1 << 16);
        next_ = 11;
        // Filtered tables (16: a program's, 32: a catalog's): the old file is read with its tables
        // filtered; the stream is the new file so, converted back at the end. Never with a branch
        // flag. Each flag's places: the old file's, then the new one's.
        zevtest::TableRanges oldTables, newTables;
        if (record_[10] & 48) {
            if ((record_[10] & 12) != 0) return ERR_BAD_DIFF;
            for (int flag = 16; flag <= 32; flag <<= 1) {
                if ((record_[10] & flag) == 0) continue;
                const int first = flag == 16 ? 0 : 2, end = flag == 16 ? 2 : 3;
                if (record_.size() < next_ + 16 * size_t(end - first)) return ERR_BAD_DIFF;
                for (zevtest::TableRanges* ranges : {&oldTables, &newTables})
                    for (int kind = first; kind < end; ++kind) {
                        ranges->offset[kind] = LoadU32(&record_[next_]);
                        ranges->length[kind] = LoadU32(&record_[next_ + 4]);
                        next_ += 8;
                    }
            }
            for (zevtest::TableRanges* ranges : {&oldTables, &newTables}) {
                const uint64_t fileSize = ranges == &oldTables ? old_.size() : size;
                for (int a = 0; a < 3; ++a) {
                    const uint64_t aEnd = uint64_t(ranges->offset[a]) + ranges->length[a];
                    if (aEnd > fileSize) return ERR_BAD_DIFF;
                    for (int b = 0; b < a; ++b)
                        if (ranges->length[a] && ranges->length[b] && ranges->offset[b] < aEnd &&
                            ranges->offset[a] < uint64_t(ranges->offset[b]) + ranges->length[b])
                            return ERR_BAD_DIFF;
                }
            }
            old_ = zevtest::TablesByTheRule(old_, oldTables, true);
        }
        // Flag 64, alone, with an old file of 1 to 2^32 / 8 - 1 bytes: commands read its eight views
        // one after another, view s the file as one little-endian number shifted right by s bits.
        if (record_[10] & 64) {
            if (record_[10] != 64 || old_.empty() || old_.size() > 0x1FFFFFFF) return ERR_BAD_DIFF;
            Bytes views;
            for (int s = 0; s < 8; ++s)
                for (size_t i = 0; i < old_.size(); ++i)
                    views.push_back(uint8_t((old_[i] | (i + 1 < old_.size() ? old_[i + 1] : 0) << 8) >> s));
            old_ = views;
        }
        for (int i = 0; i < 5; ++i) code_ = code_ << 8 | Byte();
        references_ = record_[10] & 1;
        if (references_ && !ReadTables()) return ERR_BAD_DIFF;
        uint64_t oldAt = 0;
        int source = 0;
        uint64_t recent[3] = {0, 0, 0}, distance = 0;
        while (out->size() < size) {
            source = int(Bit(kSource + source));
            size_t set = source ? kProduced : 0;
            int64_t delta = Number(set + kDelta);
            if (!source && delta != 0 && Bit(kSign) == 1) delta = -delta;
            uint64_t copy = Number(set + kCopy);
            uint64_t match = source ? 0 : Number(set + kMatch);  // produced bytes are only copied
            uint64_t literal = Number(set + kLiteral);
            if (overrun_ || badNumber_) return ERR_BAD_DIFF;
            uint64_t length = copy + match + literal;
            if (length == 0 || length > size - out->size()) return ERR_BAD_DIFF;
            if (source) {
                // Produced bytes: the number below 3 names one of the last three distances, else
                // the number less 2 is the distance; no further back than 1 MiB.
                int place = delta < 3 ? int(delta) : 2;
                distance = delta < 3 ? recent[delta] : uint64_t(delta) - 2;
                for (; place > 0; --place) recent[place] = recent[place - 1];
                recent[0] = distance;
                if (distance == 0 || distance > out->size() || distance > (1u << 20)) return ERR_BAD_DIFF;
                for (uint64_t i = 0; i < copy; ++i) {
                    uint8_t byte = (*out)[out->size() - distance];
                    Unchanged(byte), out->push_back(byte);
                }
            } else {
                int64_t moved = int64_t(oldAt) + delta;
                if (moved < 0 || uint64_t(moved) > old_.size()) return ERR_BAD_DIFF;
                oldAt = uint64_t(moved);
                if (oldAt + copy + match > old_.size()) return ERR_OLD_READ;
                for (uint64_t i = 0; i < copy; ++i) Unchanged(old_[oldAt]), out->push_back(old_[oldAt++]);
                const Bytes seen = Predicted(oldAt, out->size(), match);
                for (uint64_t i = 0; i < match; ++i) out->push_back(uint8_t(seen[i] + Difference(seen[i])));
                oldAt += match;
            }
            for (uint64_t i = 0; i < literal; ++i) {
                int expected = source ? (*out)[out->size() - distance] : -1;
                out->push_back(Literal(*out, expected));
            }
        }
        if (overrun_ || badNumber_) return ERR_BAD_DIFF;
        // The bytes made are the stream; with a branch flag (4, 8), the file is the stream with its
        // operands made relative again.
        if (record_[10] & 12) *out = BranchesByTheRule(*out, record_[10], false);
        if (record_[10] & 48) *out = zevtest::TablesByTheRule(*out, newTables, false);
        return RESULT_OK;
    }

private:
    // The reference tables: sections as (address, offset, length, executable), regions as
    // (old start, new start, length).
    struct Section {
        uint64_t address, offset, length;
        bool executable;
    };
    struct Region {
        uint64_t oldStart, newStart, length;
    };
    // Old bytes marked as a table of 4-byte fields: 0, each the target's address; 1, the distance
    // from the field's own address.
    struct Range {
        uint64_t oldStart, length, kind;
    };

    // A magnitude (two numbers when wide), then its sign when not 0, in two's complement.
    uint64_t Signed(size_t set, bool wide)
    {
        uint64_t magnitude = Number(set);
        if (wide) magnitude |= Number(set) << 32;
        return magnitude != 0 && Bit(set + kNumberSize - 1) ? 0 - magnitude : magnitude;
    }

    // Each section against its basis: the old map's section of the same index (new map), else
    // the space after the section before it.
    std::vector<Section> Sections(uint64_t* base, const std::vector<Section>* earlier)
    {
        *base = Number(kSections);
        *base |= Number(kSections) << 32;
        const uint64_t count = Number(kSections);
        if (count > 128) return badNumber_ = true, std::vector<Section>();
        std::vector<Section> sections(count);
        for (size_t i = 0; i < count; ++i) {
            Section basis = {0, 0, 0, false};
            const bool change = earlier != nullptr && i < earlier->size();
            if (change) basis = (*earlier)[i];
            else if (i > 0)
                basis = {sections[i - 1].address + sections[i - 1].length,
                         uint32_t(sections[i - 1].offset + sections[i - 1].length), 0, false};
            const size_t set = change ? kSectionChanges : kSections;
            Section& s = sections[i];
            s.offset = uint32_t(basis.offset + Signed(set, false));
            s.address = s.offset + (basis.address - basis.offset) + Signed(set, true);
            s.length = uint32_t(basis.length + Signed(set, false));
            s.executable = Number(set) != 0;
        }
        return sections;
    }

    bool ReadTables()
    {
        format_ = Number(kFormat);
        if (format_ < 1 || format_ > 4) return false;
        oldSections_ = Sections(&oldBase_, nullptr);
        newSections_ = Sections(&newBase_, &oldSections_);
        uint64_t count = Number(kRegionCount), oldEnd = 0;
        int64_t shift = 0;
        if (count > 32768 || badNumber_) return false;
        for (uint64_t i = 0; i < count; ++i) {
            Region r;
            r.oldStart = oldEnd + Number(kRegionGap);
            int64_t change = int64_t(Number(kRegionShift));
            if (change != 0 && Bit(kRegionShift + kNumberSize - 1)) change = -change;
            shift += change;
            r.length = Number(kRegionLength);
            if (r.length == 0 || r.oldStart + r.length > old_.size()) return false;
            if (int64_t(r.oldStart) + shift < 0) return false;
            r.newStart = uint64_t(int64_t(r.oldStart) + shift);
            if (r.newStart + r.length > size_) return false;
            regions_.push_back(r);
            oldEnd = r.oldStart + r.length;
        }
        count = Number(kRangeCount);
        if (count > 8192 || badNumber_) return false;
        oldEnd = 0;
        for (uint64_t i = 0; i < count; ++i) {
            Range r;
            r.oldStart = oldEnd + Number(kRangeGap);
            r.length = Number(kRangeLength);
            r.kind = Number(kRangeKind);
            if (r.length == 0 || r.oldStart + r.length > old_.size() || r.kind > 1) return false;
            ranges_.push_back(r);
            oldEnd = r.oldStart + r.length;
        }
        return !overrun_ && !badNumber_;
    }

    uint64_t Wrap(uint64_t address) const { return format_ == 1 || format_ == 3 ? uint32_t(address) : address; }

    // The first section holding offset (or address, when byAddress), executable ones only if asked.
    static const Section* Holding(const std::vector<Section>& sections, uint64_t value, bool byAddress, bool code)
    {
        for (const Section& s : sections) {
            uint64_t start = byAddress ? s.address : s.offset;
            if ((!code || s.executable) && value >= start && value - start < s.length) return &s;
        }
        return nullptr;
    }

    // The old bytes of a match over [oldAt, oldAt + length) making new bytes from newAt, each
    // field a reference carries replaced by the distance to where its target went.
    Bytes Predicted(uint64_t oldAt, uint64_t newAt, uint64_t length)
    {
        Bytes seen(old_.begin() + oldAt, old_.begin() + oldAt + length);
        if (!references_) return seen;
        const uint64_t end = oldAt + length;
        auto wentTo = [&](uint64_t x, uint64_t* moved) {
            if (x >= oldAt && x < end) return *moved = newAt + x - oldAt, true;
            const Region* best = nullptr;
            for (const Region& r : regions_)
                if (r.oldStart <= x) best = &r;
            if (best == nullptr || x - best->oldStart >= best->length) return false;
            return *moved = best->newStart + x - best->oldStart, true;
        };
        static const uint8_t kRip[] = {0x8B, 0x89, 0x8D, 0x03, 0x2B, 0x33, 0x0B, 0x23, 0x3B, 0x39, 0x85, 0xFF};
        // Where old offset x went, as an address in the new file.
        auto newAddress = [&](uint64_t x, uint64_t* address) {
            uint64_t moved = 0;
            const Section* at = wentTo(x, &moved) ? Holding(newSections_, moved, false, false) : nullptr;
            if (at != nullptr) *address = at->address + (moved - at->offset);
            return at != nullptr;
        };
        for (uint64_t p = oldAt; p < end;) {
            const Range* range = nullptr;
            for (const Range& r : ranges_)
                if (p >= r.oldStart && p - r.oldStart < r.length) range = &r;
            if (range != nullptr) {
                // Only the range's fields, at multiples of 4 from its start.
                const uint64_t field = range->oldStart + (p - range->oldStart + 3) / 4 * 4;
                const uint64_t stop = std::min(range->oldStart + range->length, end);
                if (field >= stop || field + 4 > stop) {
                    p = field >= stop ? field : stop;
                    continue;
                }
                const uint32_t v = uint32_t(old_[field] | old_[field + 1] << 8 | old_[field + 2] << 16 |
                                            uint32_t(old_[field + 3]) << 24);
                uint64_t target = v, fieldAddress = 0, newFieldAddress = 0;
                bool known = true;
                if (range->kind == 1) {
                    const Section* at = Holding(oldSections_, field, false, false);
                    const Section* newField = Holding(newSections_, newAt + field - oldAt, false, false);
                    known = at != nullptr && newField != nullptr;
                    if (known) {
                        fieldAddress = at->address + (field - at->offset);
                        newFieldAddress = newField->address + (newAt + field - oldAt - newField->offset);
                        target = Wrap(fieldAddress + uint64_t(int64_t(int32_t(v))));
                    }
                }
                const Section* holder = known ? Holding(oldSections_, target, true, false) : nullptr;
                uint64_t movedAddress = 0;
                if (holder != nullptr && newAddress(holder->offset + (target - holder->address), &movedAddress)) {
                    const uint32_t value = uint32_t(movedAddress - newFieldAddress);
                    for (int i = 0; i < 4; ++i) seen[field - oldAt + i] = uint8_t(value >> (8 * i));
                    ++predicted_;
                }
                p = field + 4;
                continue;
            }
            const Section* s = Holding(oldSections_, p, false, true);
            const uint64_t limit = s != nullptr ? std::min(s->offset + s->length, end) : 0;
            uint64_t field = 0;
            bool code = true;
            const uint8_t b = old_[p];
            if (s == nullptr) {
            } else if ((b == 0xE8 || b == 0xE9) && limit - p >= 5) field = p + 1;
            else if (b == 0x0F && limit - p >= 6 && (old_[p + 1] & 0xF0) == 0x80) field = p + 2;
            else if ((format_ == 2 || format_ == 4) && limit - p >= 6 && (old_[p + 1] & 0xC7) == 5 &&
                     std::find(std::begin(kRip), std::end(kRip), b) != std::end(kRip))
                field = p + 2, code = false;
            uint64_t moved = 0;
            const Section *target = nullptr, *fieldAt = nullptr, *movedAt = nullptr;
            uint64_t address = 0;
            if (field != 0) {
                int32_t displacement = int32_t(old_[field] | old_[field + 1] << 8 | old_[field + 2] << 16 |
                                               uint32_t(old_[field + 3]) << 24);
                address = Wrap(s->address + (field - s->offset) + 4 + uint64_t(int64_t(displacement)));
                target = Holding(oldSections_, address, true, code);
            }
            if (target != nullptr && wentTo(uint32_t(target->offset + (address - target->address)), &moved)) {
                fieldAt = Holding(newSections_, newAt + field - oldAt, false, false);
                movedAt = Holding(newSections_, moved, false, false);
            }
            if (fieldAt != nullptr && movedAt != nullptr) {
                const uint64_t fieldAddress = fieldAt->address + (newAt + field - oldAt - fieldAt->offset);
                const uint32_t value = uint32_t(movedAt->address + (moved - movedAt->offset) - (fieldAddress + 4));
                for (int i = 0; i < 4; ++i) seen[field - oldAt + i] = uint8_t(value >> (8 * i));
                ++predicted_;
                p = field + 4;
                continue;
            }
            // An address of something at or after the first code, at a multiple of its width (in
            // 32-bit code anywhere).
            const uint64_t width = format_ == 1 || format_ == 3 ? 4 : 8;
            const uint64_t mask = width == 8 ? ~0ull : 0xFFFFFFFFull;
            uint64_t lowest = ~0ull;
            for (const Section& c : oldSections_)
                if (c.executable && c.length != 0) lowest = std::min(lowest, c.address);
            uint64_t value = 0;
            const bool placed = (p % width == 0 || (s != nullptr && width == 4)) && end - p >= width;
            if (placed)
                for (uint64_t i = width; i-- > 0;) value = value << 8 | old_[p + i];
            const uint64_t pointed = (value - oldBase_) & mask;
            const Section* holder = placed && pointed >= lowest
                                        ? Holding(oldSections_, pointed, true, false) : nullptr;
            if (holder != nullptr && wentTo(uint32_t(holder->offset + (pointed - holder->address)), &moved) &&
                (movedAt = Holding(newSections_, moved, false, false)) != nullptr) {
                const uint64_t address = (movedAt->address + (moved - movedAt->offset) + newBase_) & mask;
                for (uint64_t i = 0; i < width; ++i) seen[p - oldAt + i] = uint8_t(address >> (8 * i));
                ++predicted_;
                p += width;
                continue;
            }
            ++p;
        }
        return seen;
    }

    // One flat table for the numbers: each at an offset of its own.
    static constexpr size_t kNumberSize = 64 + 33 * 8 + 32 + 1;
    static constexpr size_t kDelta = 0;
    static constexpr size_t kMatch = kDelta + kNumberSize;
    static constexpr size_t kLiteral = kMatch + kNumberSize;
    static constexpr size_t kCopy = kLiteral + kNumberSize;
    static constexpr size_t kGap = kCopy + kNumberSize;
    static constexpr size_t kSign = kDelta + kNumberSize - 1;
    // Commands reading produced bytes: four sets of their own, at this distance from the others.
    static constexpr size_t kProduced = kGap + kNumberSize - kDelta;
    static constexpr size_t kSource = kGap + 5 * kNumberSize;
    // The reference tables' numbers.
    static constexpr size_t kFormat = kSource + 2;
    static constexpr size_t kSections = kFormat + kNumberSize;
    static constexpr size_t kRegionCount = kSections + kNumberSize;
    static constexpr size_t kRegionGap = kRegionCount + kNumberSize;
    static constexpr size_t kRegionShift = kRegionGap + kNumberSize;
    static constexpr size_t kRegionLength = kRegionShift + kNumberSize;
    static constexpr size_t kRangeCount = kRegionLength + kNumberSize;
    static constexpr size_t kRangeGap = kRangeCount + kNumberSize;
    static constexpr size_t kRangeLength = kRangeGap + kNumberSize;
    static constexpr size_t kRangeKind = kRangeLength + kNumberSize;
    static constexpr size_t kSectionChanges = kRangeKind + kNumberSize;
    static constexpr size_t kTotal = kSectionChanges + kNumberSize;

    static std::vector<Mixed::Counter> Counters() { return std::vector<Mixed::Counter>(1 << 16); }

    uint32_t Hash(uint32_t value, int bits) const { return uint32_t(value * 2654435761ull) >> (32 - bits); }

    // A copied byte leaves what a zero difference on it would.
    void Unchanged(uint8_t old)
    {
        olds_ = olds_ << 8 | old;
        flags_ = flags_ << 1;
    }

    uint32_t Difference(uint8_t old)
    {
        olds_ = olds_ << 8 | old;
        Mixed::Counter& gate = gate_[Hash((flags_ & 0xFF) << 16 | (olds_ & 0xFFFF), bits_ + 1)];
        uint32_t nonZero;
        if (gate.p < 256) {
            ++cold_;
            if (coldLeft_ == 0) {
                coldLeft_ = uint32_t(Number(kGap));
                if (coldLeft_ == 0) badNumber_ = true, coldLeft_ = 1;
            }
            nonZero = --coldLeft_ == 0;
            if (nonZero) Mixed::Teach(&gate, 1), ++gapEnds_;
        } else {
            ++hot_;
            std::vector<Mixed::Counter*> zero = {&gate, &zeroByHistory_[(flags_ & 0xFF) << 8 | old],
                                                 &zeroByOld_[Hash(olds_, bits_)]};
            nonZero = Likely(mixed_.Predict(zero, &zeroWeights_[flags_ & 15]));
        }
        uint32_t difference = nonZero ? Guessed(old) : 0;
        if (difference != 0) ++guessed_;
        if (nonZero && difference == 0) {
            ++treeCoded_;
            uint32_t node = 1;
            for (int depth = 0; depth < 8; ++depth) {
                std::vector<Mixed::Counter*> inputs = {&byteByLast_[last_ << 8 | node], &byteByOld_[uint32_t(old) << 8 | node]};
                node = node * 2 + Likely(mixed_.Predict(inputs, &byteWeights_[depth]));
            }
            // A forged record may say "not zero" and then code a zero: it is taken as zero.
            difference = node - 256;
        }
        if (difference != 0) {
            nextAfterLast_[last_ << 8 | old] = uint8_t(difference);
            if (difference != last_) earlier_ = last_;
            last_ = difference;
        }
        flags_ = flags_ << 1 | (difference != 0);
        return difference;
    }

    // A literal byte: eight decisions, each mixing four 16-bit counters (a probability of a 1 in
    // the top 12 bits, a count in the low 4), with the node: the byte before; the two before hashed
    // a nibble at a time; the position's low two bits; the expected byte's bit while it agrees.
    uint8_t Literal(const Bytes& out, int expected)
    {
        const size_t q = out.size();
        const uint32_t two = (q >= 2 ? uint32_t(out[q - 2]) << 8 : 0) | (q >= 1 ? out[q - 1] : 0);
        auto slot = [&](uint32_t h) { return Hash(two << 5 | h, 10) << 4; };
        uint32_t node = 1, nibble = 1, base = slot(0);
        bool agrees = expected >= 0;
        for (int d = 0; d < 8; ++d) {
            const int e = expected >= 0 ? (expected >> (7 - d)) & 1 : 0;
            uint16_t* inputs[4] = {&byPrevious_[(two & 0xFF) << 8 | node], &byTwo_[base | nibble],
                                   &byPosition_[(q & 3) << 8 | node], agrees ? &byExpected_[e << 8 | node] : nullptr};
            std::vector<int>& weights = literalWeights_[d * 2 + (agrees ? 1 : 0)];
            int stretched[4];
            int64_t dot = 0;
            for (int i = 0; i < 4; ++i) {
                stretched[i] = inputs[i] ? mixed_.Stretch(*inputs[i] >> 4) : 0;
                dot += int64_t(stretched[i]) * weights[i];
            }
            const int p = mixed_.Squash(int(dot / 65536));
            const uint32_t bit = Decide((range_ >> 12) * uint32_t(4096 - p));
            const int error = ((int(bit) << 12) - p) * 12;
            for (int i = 0; i < 4; ++i) {
                weights[i] = std::clamp(weights[i] + stretched[i] * error / 65536, -(1 << 24), 1 << 24);
                if (!inputs[i]) continue;
                int probability = *inputs[i] >> 4, count = *inputs[i] & 15;
                const int step = 65536 / (count + 2);
                probability = bit ? probability + (4095 - probability) * step / 65536
                                  : probability - probability * step / 65536;
                *inputs[i] = uint16_t(probability << 4 | std::min(count + 1, 15));
            }
            if (agrees && uint32_t(e) != bit) agrees = false;
            node = node * 2 + bit;
            nibble = nibble * 2 + bit;
            if (d == 3) base = slot(node), nibble = 1;
        }
        expectedLiterals_ += expected >= 0;
        return uint8_t(node);
    }

    // The guessed value that the record says the difference is, or 0 when every guess missed.
    uint32_t Guessed(uint8_t old)
    {
        std::vector<uint32_t> guesses;
        for (uint32_t guess : {uint32_t(nextAfterLast_[last_ << 8 | old]), earlier_, last_}) {
            if (guess != 0 && std::find(guesses.begin(), guesses.end(), guess) == guesses.end()) guesses.push_back(guess);
        }
        for (size_t which = 0; which < guesses.size(); ++which) {
            std::vector<Mixed::Counter*> inputs = {&guessByLast_[which][last_ << 8 | old],
                                                   &guessByValue_[which][guesses[which] << 8 | (olds_ >> 8 & 0xFF)],
                                                   &guessByHistory_[which][guesses[which] << 8 | (flags_ & 0xFF)]};
            if (Likely(mixed_.Predict(inputs, &guessWeights_[which]))) return guesses[which];
        }
        return 0;
    }

    uint8_t Byte()
    {
        if (next_ < record_.size()) return record_[next_++];
        overrun_ = true;
        return 0;
    }

    uint32_t Decide(uint32_t bound)
    {
        uint32_t bit = code_ >= bound;
        if (bit) {
            range_ -= bound;
            code_ -= bound;
        } else {
            range_ = bound;
        }
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            code_ = code_ << 8 | Byte();
        }
        return bit;
    }

    uint32_t Likely(int probabilityOfOne)
    {
        uint32_t bit = Decide((range_ >> 12) * uint32_t(4096 - probabilityOfOne));
        mixed_.Learn(int(bit));
        return bit;
    }

    uint32_t Bit(size_t index)
    {
        uint16_t& p = probabilities_[index];
        uint32_t bit = Decide((range_ >> 11) * p);
        p = bit ? uint16_t(p - p / 32) : uint16_t(p + (2048 - p) / 32);
        return bit;
    }

    uint32_t Tree(size_t base, int bits)
    {
        uint32_t node = 1;
        for (int i = 0; i < bits; ++i) node = node * 2 + Bit(base + node);
        return node - (1u << bits);
    }

    uint64_t Number(size_t base)
    {
        uint32_t length = Tree(base, 6);
        if (length > 32) badNumber_ = true;
        if (length > 32 || length <= 1) return length > 32 ? 0 : length;
        int below = int(length) - 1;
        int high = std::min(below, 3);
        uint64_t value = (1u << high) + Tree(base + 64 + length * 8, high);
        for (int bit = below - high; bit > 0; --bit) value = value * 2 + Bit(base + 64 + 33 * 8 + bit - 1);
        return value;
    }

    const Bytes& record_;
    Bytes old_;  // as the record reads it: with filtered tables, filtered
    std::vector<uint16_t> probabilities_;
    std::vector<Mixed::Counter> gate_, zeroByHistory_, zeroByOld_, byteByLast_, byteByOld_;
    int bits_ = 18;
    std::vector<std::vector<int>> zeroWeights_, byteWeights_;
    std::vector<Mixed::Counter> guessByLast_[3] = {Counters(), Counters(), Counters()};
    std::vector<Mixed::Counter> guessByValue_[3] = {Counters(), Counters(), Counters()};
    std::vector<Mixed::Counter> guessByHistory_[3] = {Counters(), Counters(), Counters()};
    std::vector<std::vector<int>> guessWeights_ = std::vector<std::vector<int>>(3, std::vector<int>(3, 21845));
    std::vector<uint8_t> nextAfterLast_ = std::vector<uint8_t>(1 << 16, 0);
    std::vector<uint16_t> byPrevious_ = std::vector<uint16_t>(1 << 16, 0x8000);
    std::vector<uint16_t> byTwo_ = std::vector<uint16_t>(1 << 14, 0x8000);
    std::vector<uint16_t> byExpected_ = std::vector<uint16_t>(2 << 8, 0x8000);
    std::vector<uint16_t> byPosition_ = std::vector<uint16_t>(4 << 8, 0x8000);
    std::vector<std::vector<int>> literalWeights_ = std::vector<std::vector<int>>(16, std::vector<int>(4, 16384));
    uint32_t earlier_ = 0;
    Mixed mixed_;
    size_t next_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
    uint32_t olds_ = 0, flags_ = 0, last_ = 0, coldLeft_ = 0;
    bool overrun_ = false;
    bool badNumber_ = false;
    uint64_t size_ = 0;
    bool references_ = false;
    uint64_t format_ = 0;
    std::vector<Section> oldSections_, newSections_;
    uint64_t oldBase_ = 0, newBase_ = 0;
    std::vector<Region> regions_;
    std::vector<Range> ranges_;

public:
    uint64_t predicted_ = 0;  // fields predicted
};

// The updater's decoder and the model agree on the result and, on success, on every byte.
void ExpectAgreement(const Bytes& record, const Bytes& oldData, const std::string& label)
{
    Decoded decoded = DecodeChecked(record, oldData);
    Bytes expected;
    ResultCode modelResult = ModelDecoder(record, oldData).Run(&expected);
    ASSERT_EQ(decoded.result, modelResult) << label;
    if (modelResult == RESULT_OK) ASSERT_TRUE(decoded.output == expected) << label;
}

// Both decoders rebuild newData from the record; returns what the updater's decoder told.
Decoded ExpectBothMake(const Bytes& record, const Bytes& oldData, const Bytes& newData)
{
    Decoded decoded = DecodeChecked(record, oldData);
    EXPECT_EQ(decoded.result, RESULT_OK);
    EXPECT_TRUE(decoded.output == newData);
    Bytes modelOutput;
    EXPECT_EQ(ModelDecoder(record, oldData).Run(&modelOutput), RESULT_OK);
    EXPECT_TRUE(modelOutput == newData);
    return decoded;
}

// --- Fixtures ---

// Machine-code-like bytes: opcodes followed by absolute 32-bit addresses into the file itself.
// Inserting bytes shifts the code after them and every address that points past them.
struct CodePair {
    Bytes oldData;
    Bytes newData;
};

CodePair RelocatedCode(size_t instructions, uint32_t seed)
{
    std::mt19937 random(seed);
    struct Instruction {
        uint8_t opcode;
        uint32_t target;
    };
    std::vector<Instruction> code(instructions);
    for (Instruction& i : code) i = {uint8_t(0xE8 + random() % 4), uint32_t(random() % (instructions * 5))};
    std::vector<size_t> inserts = {instructions / 7, instructions / 2, instructions * 4 / 5};
    CodePair pair;
    auto emit = [](Bytes& out, uint8_t opcode, uint32_t address) {
        out.push_back(opcode);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t((0x400000 + address) >> shift));
    };
    for (size_t n = 0; n < code.size(); ++n) {
        emit(pair.oldData, code[n].opcode, code[n].target);
        uint32_t shift = 0;
        for (size_t at : inserts) shift += code[n].target >= at * 5 ? 16 : 0;
        for (size_t at : inserts) {
            if (n == at) pair.newData.insert(pair.newData.end(), 16, uint8_t(0x90));
        }
        emit(pair.newData, code[n].opcode, code[n].target + shift);
    }
    return pair;
}

Bytes Edited(const Bytes& source, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes data = source;
    for (int e = 0; e < 6 && !data.empty(); ++e) {
        size_t at = random() % data.size();
        if (random() % 2) {
            Bytes insert = RandomBytes(1 + random() % 30, random());
            data.insert(data.begin() + long(at), insert.begin(), insert.end());
        } else {
            data[at] = uint8_t(data[at] + 1 + random() % 255);
        }
    }
    return data;
}

Bytes Encode(const Bytes& oldData, const Bytes& newData, unsigned threads = 2, bool references = true,
             bool plainWhenSmaller = true)
{
    CompactEncodeOptions options;
    options.threads = threads;
    options.references = references;
    options.plainWhenSmaller = plainWhenSmaller;
    return EncodeCompactRecord(oldData, newData, options);
}

// A record with reference tables whenever the files are images, smaller or not.
Bytes EncodeWithTables(const Bytes& oldData, const Bytes& newData) { return Encode(oldData, newData, 2, true, false); }

// --- Round trips ---

struct RoundTripCase {
    const char* name;
    Bytes oldData;
    Bytes newData;
};

std::vector<RoundTripCase> RoundTripCases()
{
    CodePair code = RelocatedCode(40000, 7);
    Bytes random = RandomBytes(200000, 3);
    Bytes text(70000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t("the quick brown fox "[i % 20] + (i % 997 == 0));
    std::vector<RoundTripCase> cases = {
        {"both empty", {}, {}},
        {"empty old", {}, random},
        {"empty new", random, {}},
        {"identical", random, random},
        {"one byte each", {1}, {2}},
        {"relocated code", code.oldData, code.newData},
        {"unrelated random", RandomBytes(50000, 1), RandomBytes(60000, 2)},
        {"edited random", random, Edited(random, 9)},
        {"repetitive", text, Edited(text, 4)},
        {"moved halves", random, Bytes()},
    };
    cases.back().newData.assign(random.begin() + 100000, random.end());
    cases.back().newData.insert(cases.back().newData.end(), random.begin(), random.begin() + 100000);
    // Changes closer together than a copy, on bytes whose contexts have long been unchanged.
    Bytes pattern = RandomBytes(64, 8);
    Bytes repeated;
    while (repeated.size() < 100000) repeated.insert(repeated.end(), pattern.begin(), pattern.end());
    Bytes sparse = repeated;
    for (size_t i = 150; i < sparse.size(); i += 301) sparse[i] = uint8_t(sparse[i] + 1 + i % 7);
    cases.push_back({"sparse changes on a pattern", repeated, sparse});
    // Repeats of the new file's own bytes: an added file, a changed one whose new part repeats
    // itself, a run (a distance shorter than the copy), and repeats from farther back than the output
    // buffer, across the window's end.
    cases.push_back({"added file with repeats", {}, Bytes()});
    for (int i = 0; cases.back().newData.size() < 300000; ++i) {
        std::string line = "    line " + std::to_string(i % 613) + ": value = compute(" + std::to_string(i % 97) + ");\n";
        cases.back().newData.insert(cases.back().newData.end(), line.begin(), line.end());
    }
    Bytes block = RandomBytes(5000, 13);
    Bytes grown = random;
    for (size_t at : {size_t(20000), size_t(90000), size_t(150000)}) grown.insert(grown.begin() + long(at), block.begin(), block.end());
    cases.push_back({"changed file with repeats", random, grown});
    Bytes run(100, 7);
    run.insert(run.end(), 200000, 0);
    run.insert(run.end(), random.begin(), random.begin() + 1000);
    cases.push_back({"run", {}, run});
    Bytes far = RandomBytes(700000, 14);
    far.insert(far.end(), far.begin() + 100000, far.begin() + 600000);
    cases.push_back({"repeats across the window", {}, far});
    // Around the decoder's 64 KiB output and old-file buffers and its 16 KiB input buffer.
    for (size_t size : {size_t(16383), size_t(16385), size_t(65535), size_t(65536), size_t(65537), size_t(131073)}) {
        Bytes oldData = RandomBytes(size, uint32_t(size));
        cases.push_back({"buffer-sized old", oldData, Edited(oldData, 5)});
        cases.push_back({"buffer-sized literals", {}, RandomBytes(size, 11)});
    }
    return cases;
}

TEST(CompactRecord, RoundTripsRebuildTheNewFileAndAccountForEveryByte)
{
    for (const RoundTripCase& c : RoundTripCases()) {
        SCOPED_TRACE(c.name + std::string(" new ") + std::to_string(c.newData.size()));
        Bytes record = Encode(c.oldData, c.newData);
        Decoded decoded = DecodeChecked(record, c.oldData);
        ASSERT_EQ(decoded.result, RESULT_OK);
        ASSERT_TRUE(decoded.output == c.newData);
        EXPECT_EQ(decoded.info.newSize, c.newData.size());
        EXPECT_EQ(uint64_t(decoded.info.matchedBytes) + decoded.info.repeatedBytes + decoded.info.literalBytes,
                  c.newData.size());
        if (c.oldData.empty()) EXPECT_EQ(decoded.info.matchedBytes, 0u);
        Bytes modelOutput;
        ModelDecoder model(record, c.oldData);
        ASSERT_EQ(model.Run(&modelOutput), RESULT_OK);
        ASSERT_TRUE(modelOutput == c.newData);
        // Shifted code has cold bytes and hot ones, and differences that repeat and ones that do
        // not; sparse changes on a pattern the gate has learnt fall on cold bytes: every path is
        // checked against the independent decoder.
        if (c.name == std::string("relocated code")) {
            EXPECT_GT(model.cold_, 10000u);
            EXPECT_GT(model.hot_, 10000u);
            EXPECT_GT(model.guessed_, 1000u);
            EXPECT_GT(model.treeCoded_, 10u);
        }
        if (c.name == std::string("sparse changes on a pattern")) EXPECT_GT(model.gapEnds_, 100u);
        // Repeated content costs a command, not its bytes: random bytes cost their size once.
        const std::string name = c.name;
        if (name == "added file with repeats") EXPECT_LT(record.size(), c.newData.size() / 10);
        // Literals after a repeat are coded with the byte it would have gone on with.
        if (name == "added file with repeats") EXPECT_GT(model.expectedLiterals_, 1000u);
        if (name == "changed file with repeats") EXPECT_LT(record.size(), 7500u);  // its new block once
        if (name == "run") EXPECT_LT(record.size(), 1100u);
        if (name == "repeats across the window") EXPECT_LT(record.size(), 750000u);
        if (name.find("repeat") != std::string::npos || name == "run") EXPECT_GT(decoded.info.repeats, 0u);

    }
}

// Every case again with the old file read at every bit offset: commands reach into each view and
// across their ends, around the decoder's buffers. The views start with the old file itself, yet
// a pair of program images gets no reference tables beside them (the flag goes alone).
TEST(CompactRecord, RoundTripsFromTheOldFilesViews)
{
    CompactEncodeOptions options;
    options.threads = 2;
    options.shiftedOld = CompactShiftedOld::kAlways;
    std::vector<RoundTripCase> cases = RoundTripCases();
    cases.push_back({"program images", BuildProgramImage(kProgramPe32, 0, 0, 3000), BuildProgramImage(kProgramPe32, 40, 24, 3000)});
    for (const RoundTripCase& c : cases) {
        if (c.oldData.empty()) continue;
        SCOPED_TRACE(c.name + std::string(" new ") + std::to_string(c.newData.size()));
        Bytes record = EncodeCompactRecord(c.oldData, c.newData, options);
        ASSERT_EQ(record[10], COMPACT_FLAG_SHIFTED_OLD);
        Decoded decoded = ExpectBothMake(record, c.oldData, c.newData);
        EXPECT_EQ(decoded.info.shiftedOld, 1u);
        if (HasFatalFailure()) return;
    }
}

TEST(CompactRecord, ShiftedCodeCostsFarLessThanItsBytes)
{
    CodePair code = RelocatedCode(200000, 21);
    Bytes record = Encode(code.oldData, code.newData);
    EXPECT_LT(record.size(), code.newData.size() / 10);
    EXPECT_TRUE(DecodeChecked(record, code.oldData).output == code.newData);
}

// A file whose changes the first scan rule leaves as literals gets the smaller record of another
// rule; the record still rebuilds it, and its parts account for every byte and every bit.
TEST(CompactRecord, TheSmallestRuleIsKeptAndItsPartsAccountForTheRecord)
{
    const Bytes oldData = RandomBytes(60000, 31);
    Bytes newData = oldData;
    for (size_t i = 10000; i < 50000; ++i)
        if (i % 3 != 0) newData[i] = uint8_t(newData[i] ^ 0x5A);
    CompactEncodeOptions firstRule;
    firstRule.tryScanRules = false;
    const Bytes first = EncodeCompactRecord(oldData, newData, firstRule);
    CompactRecordStats stats;
    CompactEncodeOptions options;
    options.stats = &stats;
    const Bytes kept = EncodeCompactRecord(oldData, newData, options);
    EXPECT_LT(kept.size(), first.size() * 3 / 4);
    EXPECT_TRUE(DecodeChecked(kept, oldData).output == newData);
    EXPECT_TRUE(kept == Encode(oldData, newData, 1));
    EXPECT_EQ(stats.copied + stats.matched + stats.literals, newData.size());
    EXPECT_GE(stats.differing, 26000u);
    EXPECT_LE(stats.differing, stats.matched);
    const double bits = stats.tableBits + stats.commandBits + stats.flagBits + stats.differenceBits + stats.literalBits;
    // The header and the coder's last bytes are no part's.
    EXPECT_NEAR(bits / 8, double(kept.size()), 16.0);
}

TEST(CompactRecord, SameBytesWhateverTheThreadCount)
{
    CodePair code = RelocatedCode(100000, 5);
    Bytes one = Encode(code.oldData, code.newData, 1);
    EXPECT_TRUE(one == Encode(code.oldData, code.newData, 4));
    // Pieces small enough for four threads to share them.
    const uint32_t piece = 32u << 10;
    std::vector<CompactCommand> commands = FindCompactCommands(code.oldData, code.newData, 1, piece);
    ASSERT_GT(code.newData.size(), 8u * piece);
    EXPECT_TRUE(commands == FindCompactCommands(code.oldData, code.newData, 4, piece));
    uint64_t covered = 0;
    for (const CompactCommand& command : commands) covered += uint64_t(command.match) + command.literal;
    EXPECT_EQ(covered, code.newData.size());
}

// --- Progress and cancel ---

TEST(CompactRecord, ProgressRisesToOneThousandInChangedStepsOnly)
{
    Bytes oldData = RandomBytes(300000, 8);
    Bytes newData = Edited(oldData, 2);
    ProgressLog log;
    Decoded decoded = DecodeChecked(Encode(oldData, newData), oldData, &log);
    ASSERT_EQ(decoded.result, RESULT_OK);
    ASSERT_GE(log.reports.size(), 3u);
    for (size_t i = 1; i + 1 < log.reports.size(); ++i) EXPECT_LT(log.reports[i - 1], log.reports[i]);
    EXPECT_EQ(log.reports.back(), 1000u);
}

TEST(CompactRecord, CancelStopsWithinOneOutputBuffer)
{
    Bytes oldData = RandomBytes(400000, 8);
    ProgressLog log;
    log.cancelAfter = 1;
    Decoded decoded = DecodeChecked(Encode(oldData, Edited(oldData, 3)), oldData, &log);
    EXPECT_EQ(decoded.result, RESULT_CANCELLED);
    ASSERT_EQ(decoded.output.size(), 64u << 10);
    // The final report says how far the file got.
    EXPECT_EQ(log.reports, std::vector<uint32_t>(2, uint32_t(uint64_t(64u << 10) * 1000 / decoded.info.newSize)));
}

TEST(CompactRecord, CancelBeforeTheFirstByteWritesNothing)
{
    Bytes oldData = RandomBytes(1000, 8);
    ProgressLog log;
    log.cancelAfter = 0;
    Decoded decoded = DecodeChecked(Encode(oldData, Edited(oldData, 3)), oldData, &log);
    EXPECT_EQ(decoded.result, RESULT_CANCELLED);
    EXPECT_TRUE(decoded.output.empty());
    EXPECT_EQ(log.reports, std::vector<uint32_t>{0});
}

// --- Hostile records ---

Bytes Header(uint32_t newSize, uint16_t version = 208, const char* magic = "ZEF ", uint8_t flags = 0)
{
    Bytes header(magic, magic + 4);
    header.push_back(uint8_t(version));
    header.push_back(uint8_t(version >> 8));
    for (int shift = 0; shift < 32; shift += 8) header.push_back(uint8_t(newSize >> shift));
    header.push_back(flags);
    return header;
}

// A header with filtered tables: the old file's places, then the new one's, each as relocations'
// offset and length, then the function table's; cut to `keep` bytes of places.
Bytes TablesHeader(uint32_t newSize, uint8_t flags, std::array<uint32_t, 4> oldPlaces, std::array<uint32_t, 4> newPlaces,
                   size_t keep = 32)
{
    Bytes header = Header(newSize, 208, "ZEF ", flags);
    Bytes places;
    for (const auto& file : {oldPlaces, newPlaces})
        for (uint32_t value : file) PutU32(places, value);
    header.insert(header.end(), places.begin(), places.begin() + keep);
    return header;
}

// A header (from Header or TablesHeader) with a catalog's places after it: the old file's offset and
// length, then the new one's; cut to `keep` bytes of them.
Bytes WithCatalog(Bytes header, std::array<uint32_t, 4> places, size_t keep = 16)
{
    Bytes bytes;
    for (uint32_t value : places) PutU32(bytes, value);
    header.insert(header.end(), bytes.begin(), bytes.begin() + keep);
    return header;
}

TEST(CompactRecord, HeadersAreCheckedBeforeAnythingIsDecoded)
{
    Bytes header = Header(0);
    struct Case {
        Bytes record;
        ResultCode result;
        bool accepted = false;  // the header is taken: the coded stream fails, and progress is told
        size_t oldSize = 0;
    } cases[] = {
        {Bytes(header.begin(), header.begin() + 10), ERR_BAD_DIFF},
        {Header(0, 208, "ZEV "), ERR_BAD_DIFF},
        {Header(0, 100), ERR_DIFF_VERSION},
        // The earlier compact versions: no update in the field carries them.
        {Header(0, 200), ERR_DIFF_VERSION},
        {Header(0, 201), ERR_DIFF_VERSION},
        {Header(0, 202), ERR_DIFF_VERSION},
        {Header(0, 203), ERR_DIFF_VERSION},
        {Header(0, 204), ERR_DIFF_VERSION},
        {Header(0, 205), ERR_DIFF_VERSION},
        {Header(0, 206), ERR_DIFF_VERSION},
        {Header(0, 207), ERR_DIFF_VERSION},
        {Header(0, 209), ERR_DIFF_VERSION},
        // Flags nobody writes.
        {Header(0, 208, "ZEF ", 2), ERR_BAD_DIFF},
        {Header(0, 208, "ZEF ", 0x80), ERR_BAD_DIFF},
        {Header(0, 208, "ZEF ", 0x81), ERR_BAD_DIFF},
        {Header(0, 208, "ZEF ", 0x85), ERR_BAD_DIFF},
        // Filtered tables: their places cut short, outside a file, overlapping, or with a branch
        // filter.
        {Header(0, 208, "ZEF ", 0x10), ERR_BAD_DIFF},
        // (each file's places: relocations' offset and length, then the function table's)
        {TablesHeader(0, 0x10, {0, 0, 0, 0}, {0, 0, 0, 0}, 31), ERR_BAD_DIFF},
        {TablesHeader(0, 0x10, {0, 0, 1, 0}, {0, 0, 0, 0}), ERR_BAD_DIFF},
        {TablesHeader(0, 0x10, {0, 0, 0, 0}, {0, 0, 0, 1}), ERR_BAD_DIFF},
        {TablesHeader(8, 0x10, {0, 0, 0, 0}, {4, 6, 0, 0}), ERR_BAD_DIFF},
        {TablesHeader(8, 0x10, {0, 0, 0, 0}, {0xFFFFFFFFu, 2, 0, 0}), ERR_BAD_DIFF},
        {TablesHeader(8, 0x10, {0, 0, 0, 0}, {0, 0xFFFFFFFFu, 2, 0}), ERR_BAD_DIFF},
        {TablesHeader(8, 0x10, {0, 0, 0, 0}, {0, 4, 2, 6}), ERR_BAD_DIFF},
        {TablesHeader(8, 0x10, {0, 0, 0, 0}, {4, 2, 0, 6}), ERR_BAD_DIFF},
        {TablesHeader(8, 0x14, {0, 0, 0, 0}, {0, 2, 2, 6}), ERR_BAD_DIFF},
        {TablesHeader(8, 0x1D, {0, 0, 0, 0}, {0, 2, 2, 6}), ERR_BAD_DIFF},
        // A catalog's places: cut short, outside a file, overlapping a program's, with a branch filter.
        {Header(0, 208, "ZEF ", 0x20), ERR_BAD_DIFF},
        {WithCatalog(Header(8, 208, "ZEF ", 0x20), {0, 0, 0, 8}, 15), ERR_BAD_DIFF},
        {WithCatalog(Header(8, 208, "ZEF ", 0x20), {0, 1, 0, 8}), ERR_BAD_DIFF},
        {WithCatalog(Header(8, 208, "ZEF ", 0x20), {0, 0, 4, 8}), ERR_BAD_DIFF},
        {WithCatalog(Header(8, 208, "ZEF ", 0x28), {0, 0, 0, 8}), ERR_BAD_DIFF},
        {WithCatalog(TablesHeader(8, 0x30, {0, 0, 0, 0}, {0, 2, 2, 0}), {0, 0, 1, 7}), ERR_BAD_DIFF},
        {WithCatalog(TablesHeader(8, 0x30, {0, 0, 0, 0}, {0, 2, 2, 0}), {0, 0, 2, 6}, 8), ERR_BAD_DIFF},
        // Places that fit, and no coded stream after them.
        {TablesHeader(8, 0x10, {0, 0, 0, 0}, {0, 2, 2, 6}), ERR_BAD_DIFF, true},
        {WithCatalog(Header(8, 208, "ZEF ", 0x20), {0, 0, 0, 8}), ERR_BAD_DIFF, true},
        {WithCatalog(TablesHeader(8, 0x30, {0, 0, 0, 0}, {0, 2, 2, 0}), {0, 0, 2, 6}), ERR_BAD_DIFF, true},
        {Header(0, 199), ERR_DIFF_VERSION},
        {Header(0), ERR_BAD_DIFF, true},  // no coded stream at all
        // The old file's views: alone, and of an old file that has bytes.
        {Header(0, 208, "ZEF ", 0x40), ERR_BAD_DIFF},
        {Header(0, 208, "ZEF ", 0x40), ERR_BAD_DIFF, true, 1},
        {Header(0, 208, "ZEF ", 0x41), ERR_BAD_DIFF, false, 8},
        {Header(0, 208, "ZEF ", 0x44), ERR_BAD_DIFF, false, 8},
        {Header(0, 208, "ZEF ", 0x48), ERR_BAD_DIFF, false, 8},
        {TablesHeader(8, 0x50, {0, 0, 0, 0}, {0, 2, 2, 6}), ERR_BAD_DIFF, false, 8},
        {WithCatalog(Header(8, 208, "ZEF ", 0x60), {0, 0, 0, 8}), ERR_BAD_DIFF, false, 8},
    };
    for (const Case& c : cases) {
        ProgressLog log;
        EXPECT_EQ(DecodeChecked(c.record, Bytes(c.oldSize, 1), &log).result, c.result);
        EXPECT_EQ(log.reports.empty(), !c.accepted);
    }
}

TEST(CompactRecord, APackageThatEndsInsideTheRecordIsAReadFailure)
{
    Bytes oldData = RandomBytes(5000, 1);
    Bytes record = Encode(oldData, Edited(oldData, 1));
    for (size_t kept : {size_t(3), size_t(10), size_t(12), record.size() - 1}) {
        ByteSource package;
        BytesSourceInit(&package, record.data(), kept);
        ByteSource old;
        BytesSourceInit(&old, oldData);
        Bytes out;
        VectorSink sink;
        VectorSinkInit(&sink, &out);
        BlockAllocator memory;
        SystemAllocatorInit(&memory);
        CompactDecoder decoder{&memory, {}};
        EXPECT_EQ(DecodeCompactRecord(&decoder, &package, 0, uint32_t(record.size()), &old, &sink.sink, nullptr),
                  ERR_PACKAGE_READ)
            << kept;
    }
}

TEST(CompactRecord, NoMemoryIsAReadFailure)
{
    BlockAllocator none{[](void*, uint32_t) -> void* { return nullptr; }, [](void*, void*) {}, nullptr};
    Bytes record = Encode({}, {1, 2, 3});
    ByteSource package, old;
    BytesSourceInit(&package, record);
    MemorySourceInit(&old, nullptr, 0);
    Bytes out;
    VectorSink sink;
    VectorSinkInit(&sink, &out);
    CompactDecoder decoder{&none, {}};
    EXPECT_EQ(DecodeCompactRecord(&decoder, &package, 0, uint32_t(record.size()), &old, &sink.sink, nullptr),
              ERR_PACKAGE_READ);
}

// The eight views of an old file must all have a 32-bit position. (The old file is never read: the
// record has no coded stream, so a header taken is told by its progress report.)
TEST(CompactRecord, AnOldFileTooLargeForItsViewsIsRefused)
{
    const Bytes record = Header(0, 208, "ZEF ", COMPACT_FLAG_SHIFTED_OLD);
    for (uint32_t oldSize : {uint32_t(SHIFTED_OLD_MAX), uint32_t(SHIFTED_OLD_MAX + 1)}) {
        ByteSource package, old;
        BytesSourceInit(&package, record);
        MemorySourceInit(&old, nullptr, oldSize);
        Bytes out;
        VectorSink sink;
        VectorSinkInit(&sink, &out);
        ProgressLog log;
        ProgressCallbacks progress{LogReport, CancelWhenDue, &log};
        BlockAllocator memory;
        SystemAllocatorInit(&memory);
        CompactDecoder decoder{&memory, {}};
        EXPECT_EQ(DecodeCompactRecord(&decoder, &package, 0, uint32_t(record.size()), &old, &sink.sink, &progress),
                  ERR_BAD_DIFF);
        EXPECT_EQ(log.reports.empty(), oldSize > SHIFTED_OLD_MAX) << oldSize;
    }
}

// A record written command by command, for self-references the encoder never writes: each command
// reads produced bytes (source 1; number 0 to 2 for a recent distance, else the distance plus 2) or
// the old file (source 0, delta 0), copies `copy` bytes and takes its literals.
struct Forged {
    uint32_t source;
    uint32_t number;
    uint32_t copy;
    Bytes literals;
};

Bytes ForgedRecord(uint32_t newSize, const std::vector<Forged>& commands)
{
    Bytes record = Header(newSize);
    std::unique_ptr<CompactModel> model(new CompactModel);
    CompactModelInit(model.get(), newSize);
    RangeEncoder coder(&record);
    uint32_t lastSource = 0;
    Bytes literals;  // all the bytes produced, as long as no copy came before a literal
    bool copied = false;
    for (const Forged& c : commands) {
        // Literals after a copy would need the copied bytes as their context.
        EXPECT_TRUE(c.literals.empty() || (!copied && c.source == 0 && c.copy == 0));
        copied = copied || c.copy != 0;
        coder.EncodeBit(&model->source[lastSource], c.source);
        lastSource = c.source;
        CompactNumberModel* numbers = c.source ? model->produced : model->numbers;
        coder.EncodeNumber(&numbers[COMPACT_FIELD_DELTA], c.number);
        coder.EncodeNumber(&numbers[COMPACT_FIELD_COPY], c.copy);
        if (c.source == 0) coder.EncodeNumber(&numbers[COMPACT_FIELD_MATCH], 0);
        coder.EncodeNumber(&numbers[COMPACT_FIELD_LITERAL], uint32_t(c.literals.size()));
        for (uint8_t byte : c.literals) {
            literals.push_back(byte);
            EncodeCompactLiteral(&coder, model.get(), literals, literals.size() - 1, 0);
        }
    }
    coder.Finish();
    return record;
}

TEST(CompactRecord, SelfReferencesReachOnlyProducedBytesInTheWindow)
{
    const Bytes abc = {'a', 'b', 'c'};
    Bytes window(COMPACT_WINDOW_SIZE + 5);
    for (size_t i = 0; i < window.size(); ++i) window[i] = uint8_t(i * 7 + i / 251);
    Bytes repeated = abc;
    for (int i = 0; i < 2; ++i) repeated.insert(repeated.end(), abc.begin(), abc.end());
    Bytes windowEdge = window;
    windowEdge.insert(windowEdge.end(), window.begin() + 5, window.begin() + 15);
    struct Case {
        const char* name;
        uint32_t newSize;
        std::vector<Forged> commands;
        ResultCode result;
        Bytes output;
    } cases[] = {
        {"before any byte", 1, {{1, 3, 1, {}}}, ERR_BAD_DIFF, {}},
        {"a byte not yet produced", 7, {{0, 0, 0, abc}, {1, 6, 1, {}}}, ERR_BAD_DIFF, {}},
        {"a recent distance before there was one", 7, {{0, 0, 0, abc}, {1, 0, 1, {}}}, ERR_BAD_DIFF, {}},
        {"a second recent distance after one", 7, {{0, 0, 0, abc}, {1, 5, 1, {}}, {1, 1, 1, {}}}, ERR_BAD_DIFF, {}},
        {"past the new size", 6, {{0, 0, 0, abc}, {1, 5, 4, {}}}, ERR_BAD_DIFF, {}},
        {"a distance, then the latest again", 9, {{0, 0, 0, abc}, {1, 5, 3, {}}, {1, 0, 3, {}}}, RESULT_OK, repeated},
        {"the one before the latest", 8, {{0, 0, 0, abc}, {1, 5, 1, {}}, {1, 3, 1, {}}, {1, 1, 3, {}}}, RESULT_OK,
         Bytes{'a', 'b', 'c', 'a', 'a', 'c', 'a', 'a'}},
        {"a run", 1000, {{0, 0, 0, {'a'}}, {1, 3, 999, {}}}, RESULT_OK, Bytes(1000, 'a')},
        {"the window's far end", uint32_t(window.size() + 10),
         {{0, 0, 0, window}, {1, COMPACT_WINDOW_SIZE + 2, 10, {}}}, RESULT_OK, windowEdge},
        {"past the window", uint32_t(window.size() + 10), {{0, 0, 0, window}, {1, COMPACT_WINDOW_SIZE + 3, 10, {}}},
         ERR_BAD_DIFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record = ForgedRecord(c.newSize, c.commands);
        Decoded decoded = DecodeChecked(record, {});
        EXPECT_EQ(decoded.result, c.result);
        if (c.result == RESULT_OK) EXPECT_TRUE(decoded.output == c.output);
        ExpectAgreement(record, {}, c.name);
    }
}

Bytes Concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Calls to a few functions and x86-64 loads of a few variables from all over a file, and calls and
// loads in the last 0 to 5 bytes of each of the decoder's 64 KiB output buffers, their operands
// across its end, on random bytes.
Bytes CallsAcrossBuffers(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes file = RandomBytes(size, seed);
    for (size_t at = 0; at + 6 <= size; at += 7 + random() % 40) {
        const uint32_t target = 0x1000 + uint32_t(random() % 16) * 0x400;
        const size_t head = random() % 3 == 0 ? 2 : 1;
        if (head == 2) file[at] = 0x8B, file[at + 1] = 0x05;
        else file[at] = random() % 4 == 0 ? 0xE9 : 0xE8;
        for (int b = 0; b < 4; ++b) file[at + head + b] = uint8_t((target - uint32_t(at + head + 4)) >> (8 * b));
    }
    for (size_t end = 65536, back = 0; end + 6 < size; end += 65536, back = (back + 1) % 6) {
        const size_t head = end % 0x20000 == 0 ? 2 : 1;
        if (head == 2) file[end - back] = 0x8B, file[end - back + 1] = 0x05;
        else file[end - back] = back % 2 ? 0xE8 : 0xE9;
        file[end - back + head + 3] = back % 3 ? 0xFF : 0x00;
    }
    return file;
}

// A small record with copies, matches with differences, literals and moves backwards and forwards.
struct SmallRecord {
    Bytes oldData;
    Bytes newData;
    Bytes record;
};

SmallRecord MakeSmallRecord()
{
    SmallRecord small;
    small.oldData = RandomBytes(300, 4);
    small.newData.assign(small.oldData.begin() + 60, small.oldData.end());
    // A difference early on, then a long unchanged run (a copy) before the next one.
    small.newData[10] ^= 0x10;
    small.newData[150] ^= 0x01;
    small.newData.insert(small.newData.end(), {9, 8, 7, 6, 5});
    small.newData.insert(small.newData.end(), small.oldData.begin(), small.oldData.begin() + 50);
    small.record = EncodeWithTables(small.oldData, small.newData);
    return small;
}

// Sparse changes on a short pattern, so that the gate has cold bytes and gaps end on some of them.
SmallRecord MakeGappedRecord()
{
    SmallRecord small;
    Bytes pattern = RandomBytes(16, 12);
    while (small.oldData.size() < 6000) small.oldData.insert(small.oldData.end(), pattern.begin(), pattern.end());
    small.newData = small.oldData;
    for (size_t i = 40; i < small.newData.size(); i += 101) small.newData[i] ^= 0x20;
    small.record = EncodeWithTables(small.oldData, small.newData);
    return small;
}

// Repeats of a phrase, each with a byte of its own (a literal after a repeat), and a run between two
// matches of the old file: the cuts and mutations reach commands that read produced bytes, and
// literals coded with the byte a repeat would have gone on with.
SmallRecord MakeRepeatingRecord()
{
    SmallRecord small;
    small.oldData = RandomBytes(200, 5);
    Bytes phrase = RandomBytes(40, 6);
    small.newData.assign(small.oldData.begin(), small.oldData.begin() + 100);
    for (int i = 0; i < 4; ++i) {
        phrase[20] = uint8_t(0x41 + i);
        small.newData.insert(small.newData.end(), phrase.begin(), phrase.end());
    }
    small.newData.insert(small.newData.end(), 60, uint8_t(0x33));
    small.newData.insert(small.newData.end(), small.oldData.begin() + 100, small.oldData.end());
    small.record = EncodeWithTables(small.oldData, small.newData);
    return small;
}

// A small added file with calls, and one coded against an old base, with the branch filter: the
// cuts and mutations reach the conversion back and the flags byte.
SmallRecord MakeBranchRecord(bool withBase)
{
    SmallRecord small;
    small.newData = CallsAcrossBuffers(400, 6);
    if (withBase) small.oldData = Edited(small.newData, 7);
    CompactEncodeOptions options;
    options.branches = CompactBranches::kAlways;
    small.record = EncodeCompactRecord(small.oldData, small.newData, options);
    return small;
}

// A small 64-bit program whose code moves, with both its tables filtered: the cuts and mutations
// reach the tables' places in the header, the old window's filtering and the conversion back.
SmallRecord MakeTablesRecord()
{
    SmallRecord small;
    small.oldData = BuildProgramImage(kProgramPe32Plus, 40, 0, 40, 0, true);
    small.newData = BuildProgramImage(kProgramPe32Plus, 10, 24, 40, 7, true);
    CompactEncodeOptions options;
    options.tables = CompactTables::kAlways;
    small.record = EncodeCompactRecord(small.oldData, small.newData, options);
    return small;
}

// A small catalog whose fourth translation grew, with its string tables filtered.
SmallRecord MakeCatalogRecord()
{
    SmallRecord small;
    small.oldData = zevtest::BuildMessageCatalog(zevtest::SomeMessages(30, 5));
    small.newData = zevtest::BuildMessageCatalog(zevtest::SomeMessages(30, 5, 3, 9));
    CompactEncodeOptions options;
    options.tables = CompactTables::kAlways;
    small.record = EncodeCompactRecord(small.oldData, small.newData, options);
    return small;
}

// A short bit stream with a few bits put in, read from the old file's views.
SmallRecord MakeShiftedRecord()
{
    SmallRecord small;
    small.oldData = RandomBytes(400, 15);
    small.newData = zevtest::WithBitsInserted(small.oldData, {{1000, 3}, {2000, 12}});
    CompactEncodeOptions options;
    options.shiftedOld = CompactShiftedOld::kAlways;
    small.record = EncodeCompactRecord(small.oldData, small.newData, options);
    return small;
}

TEST(CompactRecord, EveryTruncationIsRefused)
{
    for (const SmallRecord& small : {MakeSmallRecord(), MakeGappedRecord(), MakeRepeatingRecord(), MakeBranchRecord(false), MakeBranchRecord(true),
                                      MakeTablesRecord(), MakeCatalogRecord(), MakeShiftedRecord()}) {
        ASSERT_EQ(DecodeChecked(small.record, small.oldData).result, RESULT_OK);
        for (size_t length = 0; length < small.record.size(); ++length) {
            Bytes cut(small.record.begin(), small.record.begin() + long(length));
            Decoded decoded = DecodeChecked(cut, small.oldData);
            EXPECT_NE(decoded.result, RESULT_OK) << length;
            ExpectAgreement(cut, small.oldData, "cut to " + std::to_string(length));
        }
    }
}

TEST(CompactRecord, EveryByteMutatedIsDecodedSafely)
{
    // Each bit flipped, and the byte cleared and set, at every position.
    const int kMasks[] = {1, 2, 4, 8, 16, 32, 64, 128, -1, -2};
    for (const SmallRecord& small : {MakeSmallRecord(), MakeGappedRecord(), MakeRepeatingRecord(), MakeBranchRecord(false), MakeBranchRecord(true),
                                      MakeTablesRecord(), MakeCatalogRecord(), MakeShiftedRecord()}) {
        for (size_t at = 0; at < small.record.size(); ++at) {
            for (int mask : kMasks) {
                Bytes mutated = small.record;
                mutated[at] = mask == -1 ? 0 : mask == -2 ? 0xFF : uint8_t(mutated[at] ^ mask);
                if (mutated == small.record) continue;
                int value = mutated[at];
                ExpectAgreement(mutated, small.oldData, "byte " + std::to_string(at) + " = " + std::to_string(value));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The gapped record does reach cold bytes and gap ends, so the mutations above go through them.
TEST(CompactRecord, TheGappedRecordEndsGaps)
{
    SmallRecord small = MakeGappedRecord();
    ModelDecoder model(small.record, small.oldData);
    Bytes out;
    ASSERT_EQ(model.Run(&out), RESULT_OK);
    EXPECT_TRUE(out == small.newData);
    EXPECT_GT(model.gapEnds_, 5u);
    // The truncations and mutations of this record reach the guesses too.
    EXPECT_GT(model.guessed_, 5u);
}

TEST(CompactRecord, TheRepeatingRecordReadsProducedBytes)
{
    SmallRecord small = MakeRepeatingRecord();
    Decoded decoded = DecodeChecked(small.record, small.oldData);
    ASSERT_EQ(decoded.result, RESULT_OK);
    EXPECT_TRUE(decoded.output == small.newData);
    EXPECT_GE(decoded.info.repeats, 2u);
    EXPECT_GT(decoded.info.matches, 0u);
    ModelDecoder model(small.record, small.oldData);
    Bytes out;
    ASSERT_EQ(model.Run(&out), RESULT_OK);
    EXPECT_GE(model.expectedLiterals_, 3u);
}

TEST(CompactRecord, RandomPayloadsAreDecodedSafely)
{
    std::mt19937 random(1234);
    Bytes oldData = RandomBytes(3000, 6);
    for (int round = 0; round < 400; ++round) {
        uint32_t newSize = random() % 3 == 0 ? random() : random() % 5000;
        Bytes old(oldData.begin(), oldData.begin() + long(random() % 4 == 0 ? 0 : random() % oldData.size()));
        // Half of them claim reference tables; a third filtered tables (a program's, a catalog's or
        // both), placed anywhere in the files, and of the others three in four a branch filter or two
        // or, one in five, the old file's views.
        const bool tables = random() % 3 == 0;
        Bytes record;
        if (tables) {
            auto places = [&](uint32_t size) {
                const uint32_t a = random() % (size + 1), b = a + random() % (size - a + 1);
                const uint32_t c = b + random() % (size - b + 1);
                return std::array<uint32_t, 4>{a, b - a, b, c - b};
            };
            const uint8_t kinds = uint8_t(1 + random() % 3) << 4;
            const uint8_t flags = uint8_t(random() % 2 | kinds);
            const std::array<uint32_t, 4> oldPlaces = places(uint32_t(old.size()));
            const std::array<uint32_t, 4> newPlaces = places(std::min<uint32_t>(newSize, 6000));
            record = (kinds & COMPACT_FLAG_TABLES) ? TablesHeader(newSize, flags, oldPlaces, newPlaces)
                                                   : Header(newSize, 208, "ZEF ", flags);
            // The catalog's where the function table's is, or from where the relocations' start.
            if (kinds & COMPACT_FLAG_CATALOG) {
                const size_t from = random() % 2 == 0 ? 2 : 0;
                record = WithCatalog(record, {oldPlaces[from], oldPlaces[3], newPlaces[from], newPlaces[3]});
            }
        } else {
            const uint8_t flags = random() % 5 == 0 ? COMPACT_FLAG_SHIFTED_OLD : uint8_t(random() % 2 | (random() % 4) << 2);
            record = Header(newSize, 208, "ZEF ", flags);
        }
        Bytes payload = RandomBytes(5 + random() % 300, random());
        // A coded stream starts with a zero byte; keep it often so decoding goes deeper.
        if (random() % 2) payload[0] = 0;
        record.insert(record.end(), payload.begin(), payload.end());
        ExpectAgreement(record, old, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

// --- Branches ---

Bytes EncodeBranches(const Bytes& oldData, const Bytes& newData, CompactBranches branches)
{
    CompactEncodeOptions options;
    options.threads = 2;
    options.branches = branches;
    return EncodeCompactRecord(oldData, newData, options);
}

// Decodes record, which has the filters `filters` on, with the updater's decoder and the independent
// one, and expects both to make newData.
void ExpectBranchRecord(const Bytes& record, const Bytes& oldData, const Bytes& newData, uint32_t filters)
{
    ASSERT_GE(record.size(), 11u);
    EXPECT_EQ(record[10] & COMPACT_FLAG_FILTERS, filters);
    Decoded decoded = DecodeChecked(record, oldData);
    ASSERT_EQ(decoded.result, RESULT_OK);
    EXPECT_TRUE(decoded.output == newData);
    EXPECT_EQ(decoded.info.branches, filters);
    if (!newData.empty()) EXPECT_EQ(decoded.reports.back(), 1000u);
    Bytes modelOutput;
    ASSERT_EQ(ModelDecoder(record, oldData).Run(&modelOutput), RESULT_OK);
    EXPECT_TRUE(modelOutput == newData);
}

// Added program images get the filter (64-bit ones for their [rip + disp32] operands too), and where
// calls go to a few functions from many places they come out smaller for it; what is not an added
// image does not, however many E8 it holds.
TEST(CompactRecord, AddedProgramsHaveTheirBranchesMadeAbsolute)
{
    for (ProgramFormat format : {kProgramPe32, kProgramPe32Plus, kProgramElf64}) {
        SCOPED_TRACE(int(format));
        Bytes image = BuildProgramImage(format, 0, 0, 3000);
        std::mt19937 random(4);
        for (uint32_t at = 0x400; at + 5 <= image.size() / 2; at += 12 + random() % 20) {
            image[at] = 0xE8;
            PutAt(image, at + 1, 0x2000 + uint32_t(random() % 16) * 0x100 - (at + 5), 4);
        }
        const Bytes record = Encode({}, image);
        ExpectBranchRecord(record, {}, image, format == kProgramPe32 ? COMPACT_FLAG_BRANCHES : COMPACT_FLAG_FILTERS);
        // The calls are a tenth of the bytes, the filler random: at least 4 % less.
        EXPECT_LT(record.size() * 25, EncodeBranches({}, image, CompactBranches::kNever).size() * 24);
    }
    const Bytes calls = CallsAcrossBuffers(200000, 3);
    EXPECT_EQ(Encode({}, calls)[10], 0);
    const Bytes oldImage = BuildProgramImage(kProgramPe32, 0, 0, 3000);
    const Bytes newImage = BuildProgramImage(kProgramPe32, 40, 24, 3000);
    EXPECT_EQ(Encode(oldImage, newImage)[10] & COMPACT_FLAG_FILTERS, 0);
}

// The filter on any file, with or without an old base: the decoder converts the stream back across
// its output buffers and at the file's end, and matches read the old file as it is.
TEST(CompactRecord, BranchRecordsRebuildTheirFiles)
{
    const Bytes calls = CallsAcrossBuffers(300000, 5);
    struct Case {
        std::string name;
        Bytes oldData;
        Bytes newData;
    };
    std::vector<Case> cases = {
        {"calls across buffers", {}, calls},
        {"calls on an old base", Edited(calls, 3), calls},
        {"random", {}, RandomBytes(150000, 8)},
        {"a program on an older one", BuildProgramImage(kProgramPe32Plus, 3000, 0, 3000),
         BuildProgramImage(kProgramPe32Plus, 40, 24, 3000)},
        {"E8 at the end", {}, Concat(RandomBytes(70000, 9), {0xE8})},
    };
    for (size_t size = 0; size <= 5; ++size) {
        cases.push_back({"E8 x " + std::to_string(size), {}, Bytes(size, 0xE8)});
        cases.push_back({"a call cut to " + std::to_string(size), {}, Bytes{0xE8, 0, 0, 0, 0}});
        cases.back().newData.resize(size);
        cases.push_back({"a load cut to " + std::to_string(size + 1), {}, Bytes{0x8B, 0x05, 0, 0, 0, 0xFF}});
        cases.back().newData.resize(size + 1);
    }
    for (size_t back = 1; back <= 5; ++back) {
        Bytes file = calls;
        file.resize(131072 + 5 - back);
        file[131072 - back] = 0xE8;
        cases.push_back({"E8 " + std::to_string(back) + " before a buffer's end", {}, file});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectBranchRecord(EncodeBranches(c.oldData, c.newData, CompactBranches::kAlways), c.oldData, c.newData,
                           COMPACT_FLAG_FILTERS);
    }
}

// --- References ---

Bytes EncodePlain(const Bytes& oldData, const Bytes& newData) { return Encode(oldData, newData, 2, false); }

struct ProgramCase {
    const char* name;
    ProgramFormat format;
    uint32_t functions;
};

// One function grows and everything after it moves: the calls and jumps across the move, and in
// 64-bit code the loads of data, which a plain record pays for one by one, are predicted. The
// large images make matches longer than the decoder's 64 KiB pieces.
TEST(CompactRecord, MovedCodeCostsAFractionOfAPlainRecord)
{
    const ProgramCase cases[] = {{"PE32", kProgramPe32, 300},        {"PE32+", kProgramPe32Plus, 300},
                                 {"ELF64", kProgramElf64, 300},      {"large PE32", kProgramPe32, 3000},
                                 {"large PE32+", kProgramPe32Plus, 3000}, {"large ELF64", kProgramElf64, 3000}};
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes oldData = BuildProgramImage(c.format, c.functions, 0, c.functions);
        const Bytes newData = BuildProgramImage(c.format, 40, 24, c.functions, 10);
        const Bytes record = Encode(oldData, newData);
        const Bytes plain = EncodePlain(oldData, newData);
        ASSERT_EQ(record[10] & ~COMPACT_FLAG_TABLES, COMPACT_FLAG_REFERENCES);
        ASSERT_EQ(plain[10] & ~COMPACT_FLAG_TABLES, 0);
        Decoded decoded = DecodeChecked(record, oldData);
        ASSERT_EQ(decoded.result, RESULT_OK);
        ASSERT_TRUE(decoded.output == newData);
        EXPECT_EQ(decoded.info.references, 1u);
        // The call and the jump of every function (and most of the 64-bit loads).
        EXPECT_GE(decoded.info.predictedReferences, c.functions * 2);
        ModelDecoder model(record, oldData);
        Bytes modelOutput;
        ASSERT_EQ(model.Run(&modelOutput), RESULT_OK);
        ASSERT_TRUE(modelOutput == newData);
        EXPECT_EQ(model.predicted_, decoded.info.predictedReferences);
        // What is left is mostly the inserted bytes, and the regions that say where the code went.
        EXPECT_LT(record.size() * (c.functions > 1000 ? 3 : 2), plain.size())
            << record.size() << " against " << plain.size();
    }
}

// A PE32+ image's function table (RVAs) and a jump table of self-relative distances, where the code
// moves: the record marks them, their fields are predicted, and they cost next to nothing.
TEST(CompactRecord, TablesOfOffsetsAreMarkedAndPredicted)
{
    for (uint32_t functions : {300u, 3000u}) {
        SCOPED_TRACE(functions);
        const Bytes oldData = BuildProgramImage(kProgramPe32Plus, functions, 0, functions, 0, true);
        const Bytes newData = BuildProgramImage(kProgramPe32Plus, 40, 24, functions, 10, true);
        const Bytes record = Encode(oldData, newData);
        ASSERT_EQ(record[10] & ~COMPACT_FLAG_TABLES, COMPACT_FLAG_REFERENCES);
        Decoded decoded = DecodeChecked(record, oldData);
        ASSERT_EQ(decoded.result, RESULT_OK);
        ASSERT_TRUE(decoded.output == newData);
        // The code's references, and the four fields of each function in the tables.
        EXPECT_GE(decoded.info.predictedReferences, functions * 6);
        ModelDecoder model(record, oldData);
        Bytes modelOutput;
        ASSERT_EQ(model.Run(&modelOutput), RESULT_OK);
        ASSERT_TRUE(modelOutput == newData);
        EXPECT_EQ(model.predicted_, decoded.info.predictedReferences);
        // Against the same images without the tables: a few hundred moved fields, a few bytes more.
        const Bytes without = Encode(BuildProgramImage(kProgramPe32Plus, functions, 0, functions, 0),
                                     BuildProgramImage(kProgramPe32Plus, 40, 24, functions, 10));
        EXPECT_LT(record.size(), without.size() + 64) << record.size() << " against " << without.size();
    }
}

// The decoder patches a match a piece at a time, the encoder all at once: fields that straddle
// pieces, wherever the pieces end, are predicted alike.
TEST(CompactRecord, PatchingInPiecesEqualsPatchingWhole)
{
    std::mt19937 random(17);
    for (ProgramFormat format : {kProgramPe32, kProgramPe32Plus, kProgramElf64}) {
        SCOPED_TRACE(format);
        const Bytes oldData = BuildProgramImage(format, 2000, 0, 2000);
        const Bytes newData = BuildProgramImage(format, 40, 24, 2000, 10);
        std::unique_ptr<CompactReferences> references(new CompactReferences);
        CompactReferencesInit(references.get());
        ASSERT_TRUE(PrepareCompactReferences(oldData, newData, FindCompactCommands(oldData, newData, 1), references.get()));
        const uint32_t length = uint32_t(oldData.size()) - 100;
        CompactReferencesBeginMatch(references.get(), 50, 60, length);
        Bytes whole(length);
        CompactReferencesPatch(references.get(), &oldData[50], length, length, whole.data());
        const uint32_t predicted = references->predicted;
        ASSERT_GT(predicted, 2000u);
        for (int round = 0; round < 20; ++round) {
            CompactReferencesBeginMatch(references.get(), 50, 60, length);
            references->predicted = 0;
            Bytes pieces(length);
            for (uint32_t done = 0; done < length;) {
                // Windows of 8 bytes to 1 KiB, of which a random part is asked for.
                const uint32_t held = std::min(length - done, 8 + uint32_t(random() % 1024));
                const uint32_t asked = 1 + random() % held;
                const uint32_t piece = CompactReferencesPieceLength(references.get(), held, asked);
                ASSERT_GE(piece, 1u);
                ASSERT_LE(piece, asked);
                CompactReferencesPatch(references.get(), &oldData[50 + done], held, piece, &pieces[done]);
                done += piece;
            }
            ASSERT_TRUE(pieces == whole) << round;
            EXPECT_EQ(references->predicted, predicted);
        }
    }
}

// Files that are not images of one kind get plain records, and unchanged images cost nothing more.
TEST(CompactRecord, OtherFilesGetPlainRecords)
{
    const Bytes pe = BuildProgramImage(kProgramPe32, kProgramFunctions, 0);
    Bytes damaged = BuildProgramImage(kProgramPe32, 40, 24);
    PutAt(damaged, 0x3C, 0xFFFFFF00, 4);
    const Bytes elf = BuildProgramImage(kProgramElf64, 40, 24);
    const Bytes text(pe.size(), 'a');
    const std::pair<const Bytes*, const Bytes*> pairs[] = {{&pe, &damaged}, {&damaged, &pe}, {&pe, &elf}, {&text, &text}};
    for (const auto& pair : pairs) {
        const Bytes record = Encode(*pair.first, *pair.second);
        ASSERT_GT(record.size(), 10u);
        EXPECT_EQ(record[10], 0);
        EXPECT_TRUE(record == EncodePlain(*pair.first, *pair.second));
        EXPECT_TRUE(DecodeChecked(record, *pair.first).output == *pair.second);
    }
    // Tables cost more than they save on an unchanged image: the plain record is kept.
    EXPECT_EQ(Encode(pe, pe)[10], 0);
    const Bytes same = EncodeWithTables(pe, pe);
    EXPECT_EQ(same[10], COMPACT_FLAG_REFERENCES);
    EXPECT_TRUE(DecodeChecked(same, pe).output == pe);
}

// Code that loads variables by their addresses moves: every base relocation after the move changes,
// and coded as distances between neighbours they do not. Where the references predict a function
// table already, filtering it costs the entries of the functions that grew: the encoder keeps what
// comes out smaller, and either decodes.
TEST(CompactRecord, TablesAreFilteredWhereThatIsSmaller)
{
    struct Case {
        const char* name;
        ProgramFormat format;
        bool codeAddresses, functionTable, filteredIsSmaller;
    } cases[] = {
        {"PE32, relocated code", kProgramPe32, true, false, true},
        {"PE32+, relocated code", kProgramPe32Plus, true, false, true},
        {"PE32+, relocated code and a function table", kProgramPe32Plus, true, true, true},
        {"PE32+, a function table the references predict", kProgramPe32Plus, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes oldData = BuildProgramImage(c.format, 3000, 0, 3000, 0, c.functionTable, c.codeAddresses);
        const Bytes newData = BuildProgramImage(c.format, 40, 24, 3000, 10, c.functionTable, c.codeAddresses);
        CompactEncodeOptions options;
        const Bytes chosen = EncodeCompactRecord(oldData, newData, options);
        options.tables = CompactTables::kAlways;
        const Bytes filtered = EncodeCompactRecord(oldData, newData, options);
        options.tables = CompactTables::kNever;
        const Bytes asTheyAre = EncodeCompactRecord(oldData, newData, options);
        ASSERT_EQ(filtered[10], COMPACT_FLAG_REFERENCES | COMPACT_FLAG_TABLES);
        ASSERT_EQ(asTheyAre[10], COMPACT_FLAG_REFERENCES);
        EXPECT_TRUE(chosen == (c.filteredIsSmaller ? filtered : asTheyAre));
        if (c.filteredIsSmaller)
            EXPECT_LT(filtered.size() * 4, asTheyAre.size() * 3) << filtered.size() << " against " << asTheyAre.size();
        else
            EXPECT_GT(filtered.size(), asTheyAre.size());
        EXPECT_EQ(ExpectBothMake(filtered, oldData, newData).info.tables, 1u);
    }
}

// A translation that grows moves every string after it: the catalog's offsets all change, and coded
// as distances from the string before they do not. An added catalog's offsets cost less so too.
TEST(CompactRecord, CatalogOffsetsAreCodedAsDistances)
{
    const Bytes oldData = zevtest::BuildMessageCatalog(zevtest::SomeMessages(600, 9));
    const Bytes newData = zevtest::BuildMessageCatalog(zevtest::SomeMessages(600, 9, 20, 4));
    for (const Bytes* old : {&oldData, static_cast<const Bytes*>(nullptr)}) {
        SCOPED_TRACE(old ? "changed" : "added");
        const Bytes base = old ? *old : Bytes();
        CompactEncodeOptions options;
        const Bytes chosen = EncodeCompactRecord(base, newData, options);
        options.tables = CompactTables::kNever;
        const Bytes asTheyAre = EncodeCompactRecord(base, newData, options);
        ASSERT_EQ(chosen[10], COMPACT_FLAG_CATALOG);
        ASSERT_EQ(asTheyAre[10], 0);
        if (old)
            EXPECT_LT(chosen.size() * 2, asTheyAre.size()) << chosen.size() << " against " << asTheyAre.size();
        else
            EXPECT_LT(chosen.size() * 10, asTheyAre.size() * 9) << chosen.size() << " against " << asTheyAre.size();
        EXPECT_EQ(ExpectBothMake(chosen, base, newData).info.tables, 1u);
    }
    // A catalog of a few strings is coded both ways, and the smaller kept.
    const Bytes few = zevtest::BuildMessageCatalog(zevtest::SomeMessages(5, 2));
    const Bytes fewGrown = zevtest::BuildMessageCatalog(zevtest::SomeMessages(5, 2, 1, 3));
    CompactEncodeOptions options;
    const size_t chosen = EncodeCompactRecord(few, fewGrown, options).size();
    options.tables = CompactTables::kAlways;
    const size_t filtered = EncodeCompactRecord(few, fewGrown, options).size();
    options.tables = CompactTables::kNever;
    EXPECT_EQ(chosen, std::min(filtered, EncodeCompactRecord(few, fewGrown, options).size()));
    // A catalog whose tables were not where the header says is coded as any other file.
    Bytes notQuite = newData;
    PutU32At(notQuite, 8, 0);
    EXPECT_EQ(EncodeCompactRecord(oldData, notQuite, CompactEncodeOptions())[10], 0);
}

// Reference tables written field by field, as a forged record would hold them.
class ForgedTables {
public:
    ForgedTables() : coder_(&stream_)
    {
        uint16_t* probability = &numbers_[0].bitLength[0];
        const size_t count = COMPACT_TABLE_FIELDS * sizeof(CompactNumberModel) / sizeof(uint16_t);
        for (size_t i = 0; i < count; ++i) probability[i] = COMPACT_PROB_ONE / 2;
    }
    ForgedTables& Put(int field, uint32_t value)
    {
        coder_.EncodeNumber(&numbers_[field], value);
        return *this;
    }
    // The old map's first section (sent against all zeros), its address at or above its offset.
    ForgedTables& FirstSection(uint64_t address, uint32_t offset, uint32_t size, uint32_t executable)
    {
        Positive(offset);
        const uint64_t distance = address - offset;
        Put(COMPACT_TABLE_SECTION, uint32_t(distance)).Put(COMPACT_TABLE_SECTION, uint32_t(distance >> 32));
        if (distance != 0) coder_.EncodeBit(&numbers_[COMPACT_TABLE_SECTION].sign, 0);
        return Positive(size).Put(COMPACT_TABLE_SECTION, executable);
    }
    // The new map's section that is the old one's of the same index.
    ForgedTables& SameSection(uint32_t executable)
    {
        for (int i = 0; i < 4; ++i) Put(COMPACT_TABLE_SECTION_CHANGE, 0);
        return Put(COMPACT_TABLE_SECTION_CHANGE, executable);
    }

private:
    ForgedTables& Positive(uint32_t value)
    {
        Put(COMPACT_TABLE_SECTION, value);
        if (value != 0) coder_.EncodeBit(&numbers_[COMPACT_TABLE_SECTION].sign, 0);
        return *this;
    }

public:
    ForgedTables& Region(uint32_t gap, int64_t change, uint32_t length)
    {
        Put(COMPACT_TABLE_REGION_GAP, gap).Put(COMPACT_TABLE_REGION_SHIFT, uint32_t(change < 0 ? -change : change));
        if (change != 0) coder_.EncodeBit(&numbers_[COMPACT_TABLE_REGION_SHIFT].sign, change < 0);
        return Put(COMPACT_TABLE_REGION_LENGTH, length);
    }
    ForgedTables& Range(uint32_t gap, uint32_t length, uint32_t kind)
    {
        return Put(COMPACT_TABLE_RANGE_GAP, gap).Put(COMPACT_TABLE_RANGE_LENGTH, length).Put(COMPACT_TABLE_RANGE_KIND, kind);
    }
    Bytes Record(uint32_t newSize)
    {
        coder_.Finish();
        Bytes record = Header(newSize, 208, "ZEF ", COMPACT_FLAG_REFERENCES);
        record.insert(record.end(), stream_.begin(), stream_.end());
        // Room for the commands the decoder would read next.
        record.insert(record.end(), 64, 0);
        return record;
    }

private:
    Bytes stream_;
    RangeEncoder coder_;
    CompactNumberModel numbers_[COMPACT_TABLE_FIELDS];
};

// --- Bit streams ---

// Bitcode (bare or wrapped) whose fields moved by a few bits: read from the old file's views, its
// record is a small fraction of the plain one. Other files are coded as they are.
TEST(CompactRecord, BitcodeIsReadAtEveryBitOffset)
{
    for (const uint8_t* magic : {zevtest::kBareBitcode, zevtest::kWrappedBitcode}) {
        Bytes oldData = zevtest::AsBitcode(RandomBytes(100000, 16), magic);
        Bytes newData = zevtest::WithBitsInserted(oldData, {{80000, 3}, {300000, 1}, {500000, 30}});
        const Bytes record = Encode(oldData, newData);
        ASSERT_EQ(record[10], COMPACT_FLAG_SHIFTED_OLD);
        CompactEncodeOptions plain;
        plain.shiftedOld = CompactShiftedOld::kNever;
        EXPECT_LT(record.size() * 20, EncodeCompactRecord(oldData, newData, plain).size());
        ExpectBothMake(record, oldData, newData);
        oldData[0] = newData[0] = 'X';
        EXPECT_EQ(Encode(oldData, newData)[10], 0);
    }
}

TEST(CompactRecord, LyingReferenceTablesAreRefused)
{
    const Bytes oldData = RandomBytes(1000, 3);
    auto oneSection = [](uint32_t format) {
        ForgedTables tables;
        // Each side: an image base of 0 (two numbers), one section.
        tables.Put(COMPACT_TABLE_FORMAT, format).Put(COMPACT_TABLE_SECTION, 0).Put(COMPACT_TABLE_SECTION, 0);
        tables.Put(COMPACT_TABLE_SECTION, 1).FirstSection(0x1000, 0, 1000, 1);
        tables.Put(COMPACT_TABLE_SECTION, 0).Put(COMPACT_TABLE_SECTION, 0);
        tables.Put(COMPACT_TABLE_SECTION, 1).SameSection(1);
        return tables;
    };
    struct Case {
        const char* name;
        Bytes record;
    } cases[] = {
        {"no format", ForgedTables().Put(COMPACT_TABLE_FORMAT, 0).Record(500)},
        {"format 5", ForgedTables().Put(COMPACT_TABLE_FORMAT, 5).Record(500)},
        {"129 sections", ForgedTables().Put(COMPACT_TABLE_FORMAT, 1).Put(COMPACT_TABLE_SECTION, 0).Put(COMPACT_TABLE_SECTION, 0).Put(COMPACT_TABLE_SECTION, 129).Record(500)},
        {"too many regions", oneSection(1).Put(COMPACT_TABLE_REGION_COUNT, COMPACT_MAX_REGIONS + 1).Record(500)},
        {"an empty region", oneSection(1).Put(COMPACT_TABLE_REGION_COUNT, 1).Region(0, 0, 0).Record(500)},
        {"past the old file", oneSection(2).Put(COMPACT_TABLE_REGION_COUNT, 1).Region(900, 0, 101).Record(2000)},
        {"the next one past the old file", oneSection(3).Put(COMPACT_TABLE_REGION_COUNT, 2).Region(0, 0, 600).Region(0, -100, 401).Record(2000)},
        {"before the new file", oneSection(4).Put(COMPACT_TABLE_REGION_COUNT, 1).Region(10, -11, 5).Record(500)},
        {"past the new size", oneSection(1).Put(COMPACT_TABLE_REGION_COUNT, 1).Region(0, 400, 101).Record(500)},
        {"shift past 32 bits", oneSection(1).Put(COMPACT_TABLE_REGION_COUNT, 2).Region(0, 0xFFFFFFFF, 1).Region(0, 0xFFFFFFFF, 1).Record(500)},
        {"too many marked ranges", oneSection(2).Put(COMPACT_TABLE_REGION_COUNT, 0).Put(COMPACT_TABLE_RANGE_COUNT, COMPACT_MAX_OFFSET_RANGES + 1).Record(500)},
        {"an empty marked range", oneSection(2).Put(COMPACT_TABLE_REGION_COUNT, 0).Put(COMPACT_TABLE_RANGE_COUNT, 1).Range(0, 0, 0).Record(500)},
        {"a marked range past the old file", oneSection(2).Put(COMPACT_TABLE_REGION_COUNT, 0).Put(COMPACT_TABLE_RANGE_COUNT, 1).Range(997, 4, 0).Record(500)},
        {"the next marked range past the old file", oneSection(2).Put(COMPACT_TABLE_REGION_COUNT, 0).Put(COMPACT_TABLE_RANGE_COUNT, 2).Range(0, 600, 0).Range(0, 401, 1).Record(500)},
        {"a marked range of kind 2", oneSection(2).Put(COMPACT_TABLE_REGION_COUNT, 0).Put(COMPACT_TABLE_RANGE_COUNT, 1).Range(0, 8, 2).Record(500)},
    };
    for (const Case& c : cases) {
        ProgressLog log;
        EXPECT_EQ(DecodeChecked(c.record, oldData, &log).result, ERR_BAD_DIFF) << c.name;
        ExpectAgreement(c.record, oldData, c.name);
    }
    // Regions that touch both files' ends are taken, and so are marked ranges that touch the old
    // file's end or one another, of a length that is no multiple of 4.
    Bytes edge = oneSection(1)
                     .Put(COMPACT_TABLE_REGION_COUNT, 2).Region(0, 0, 10).Region(890, -400, 100)
                     .Put(COMPACT_TABLE_RANGE_COUNT, 3).Range(0, 7, 1).Range(0, 5, 0).Range(978, 10, 0)
                     .Record(600);
    EXPECT_EQ(DecodeChecked(edge, oldData).info.regions, 2u);
    ExpectAgreement(edge, oldData, "regions and marked ranges at the ends");
}

// A small executable record: every truncation and mutation goes through the reference tables and
// the predictions, and a lying section map only makes bytes wrong.
SmallRecord MakeProgramRecord(ProgramFormat format)
{
    SmallRecord small;
    small.oldData = BuildProgramImage(format, 12, 0, 12);
    small.newData = BuildProgramImage(format, 3, 8, 12);
    small.record = EncodeWithTables(small.oldData, small.newData);
    return small;
}

TEST(CompactRecord, ExecutableRecordsSurviveTruncationAndMutation)
{
    const int kMasks[] = {1, 16, 128, -1};
    for (ProgramFormat format : {kProgramPe32, kProgramElf64}) {
        const SmallRecord small = MakeProgramRecord(format);
        ASSERT_EQ(small.record[10], COMPACT_FLAG_REFERENCES);
        Decoded decoded = DecodeChecked(small.record, small.oldData);
        ASSERT_EQ(decoded.result, RESULT_OK);
        ASSERT_TRUE(decoded.output == small.newData);
        ASSERT_GT(decoded.info.predictedReferences, 10u);
        for (size_t length = 0; length < small.record.size(); ++length) {
            Bytes cut(small.record.begin(), small.record.begin() + long(length));
            EXPECT_NE(DecodeChecked(cut, small.oldData).result, RESULT_OK) << length;
            ExpectAgreement(cut, small.oldData, "cut to " + std::to_string(length));
        }
        for (size_t at = 0; at < small.record.size(); ++at) {
            for (int mask : kMasks) {
                Bytes mutated = small.record;
                mutated[at] = mask == -1 ? 0 : mask == -2 ? 0xFF : uint8_t(mutated[at] ^ mask);
                if (mutated == small.record) continue;
                ExpectAgreement(mutated, small.oldData, "byte " + std::to_string(at) + " = " + std::to_string(mutated[at]));
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace zev
