// What the literal bytes of a compact record would cost coded other ways: each way is a model
// that learns beside the coder (the record itself does not change), every bit of a literal a
// mixed decision of counters picked by contexts of their own (the byte before, the two before,
// none, the byte the last command's source would have gone on with, the position's low bits),
// priced at -log2 of the probability the model gave it. Prints the bytes of each way, and what
// each way takes per literal (processor time, the model alone, no range coder).
// Usage: literal_mix OLD NEW (OLD an empty file for an added file)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "authoring/lib/compact_encoder.h"
#include "authoring/lib/file_system.h"
#include "package/compact_model.h"
#include "bench/processor_time.h"

namespace {

// The contexts a way can mix. kInputKinds counts them and sizes the per-input arrays in Code, so
// it must stay last.
enum Input { kOrder0, kOrder1, kOrder2, kOrder3, kMatch, kMatchSmall, kPosition, kPlainOrder1, kOrder2Nibble, kPosition0, kInputKinds };

struct Way {
    std::string name;
    std::vector<Input> inputs;
    uint32_t hashBits = 16;  // entries of the hashed tables (order 2, 3, position)
    uint32_t sets = 0;       // weight sets: 0 by depth, 1 by depth and match, 2 by depth, match, order-1 count
    int rate = 6;            // the mixer's learning rate
    uint32_t limit = 15;     // the counters' count limit
    uint32_t probabilityBits = 16;  // a counter's probability precision (12: packed with its count in 2 bytes)
    bool plainOnly = false;  // the 204 tree, no mixing
};

// One adaptive bit counter: p is the probability of a 1 on 16 bits, starting at one half, and n
// counts its updates, which picks its step in Learn.
struct Counter {
    uint16_t p = 32768;
    uint16_t n = 0;
};

// Builds the stretch and squash tables on the first call and keeps them for the life of the
// process; every WayModel reads them from here.
const CompactModel& Tables()
{
    static CompactModel* model = [] {
        CompactModel* m = new CompactModel;
        CompactModelInit(m, 1);
        return m;
    }();
    return *model;
}

class WayModel {
public:
    explicit WayModel(const Way& way) : way_(way)
    {
        // Each input gets its own table of 2^TableBits counters. The weights are rows of n, one
        // row per set: 8 depths, times 2 match states, times 4 count classes, which covers the
        // largest sets value. Each weight starts at 65536/n, so the first mix averages the
        // stretches.
        for (Input in : way.inputs) tables_.emplace_back(size_t(1) << TableBits(in));
        if (!way.inputs.empty()) weights_.assign(8 * 2 * 4 * way.inputs.size(), 65536 / int32_t(way.inputs.size()));
        // The step of a counter updated s times, as a 16-bit fraction: 1/2, then 1/3, 1/4 and so
        // on. Limit 15 stops it at 65536/17 = 3855.
        for (uint32_t s = 0; s < 256; ++s) step_[s] = 65536 / (s + 2);
        for (auto& row : plain_) for (auto& t : row) t = COMPACT_PROB_ONE / 2;
    }

    // Prices one literal byte and learns it.
    double Code(const uint8_t* data, size_t position, int continuation)
    {
        uint8_t byte = data[position];
        // Positions near the start read 0 for the bytes they lack.
        uint32_t c1 = position >= 1 ? data[position - 1] : 0;
        uint32_t c2 = position >= 2 ? data[position - 2] : 0;
        uint32_t c3 = position >= 3 ? data[position - 3] : 0;
        if (way_.plainOnly) return PlainTree(c1, byte);
        // Hashes are shifted left by 8 so the tree node, 1 to 255, fills the low 8 bits of the
        // index, giving each context a block of 256 counters.
        uint32_t h2 = CompactHash((c2 << 8 | c1) + 1, way_.hashBits - 8) << 8;
        uint32_t h3 = CompactHash((c3 << 16 | c2 << 8 | c1) * 3 + 7, way_.hashBits - 8) << 8;
        uint32_t hp = CompactHash(((uint32_t)(position & 3) << 8 | c1) * 5 + 11, way_.hashBits - 8) << 8;
        const CompactModel& m = Tables();
        double bits = 0;
        // node walks the byte's bit tree from 1 and gains one bit per depth. nibbleNode restarts
        // at 1 after the high nibble.
        uint32_t node = 1, nibbleNode = 1;
        // The nibble-wise order-2 input uses blocks of 16. n2a covers the high nibble, keyed by
        // the two bytes before. n2b is set after depth 3 and also mixes in the high nibble just
        // coded.
        uint32_t n2a = CompactHash((c2 << 8 | c1) * 7 + 3, way_.hashBits - 4) << 4, n2b = 0;
        // continuation is the byte the match source would give next, or negative if there is none.
        // agree stays true only while every bit coded so far equals that byte's bit.
        bool agree = continuation >= 0;
        Counter* used[kInputKinds];
        int32_t st[kInputKinds];
        size_t n = way_.inputs.size();
        for (uint32_t depth = 0; depth < 8; ++depth) {
            uint32_t bit = (byte >> (7 - depth)) & 1;
            uint32_t expected = agree ? ((uint32_t)continuation >> (7 - depth)) & 1 : 0;
            for (size_t i = 0; i < n; ++i) {
                uint32_t index = 0;
                switch (way_.inputs[i]) {
                case kOrder0: index = node; break;
                case kOrder1: case kPlainOrder1: index = c1 << 8 | node; break;
                case kOrder2: index = h2 | node; break;
                case kOrder3: index = h3 | node; break;
                // With no agreement, both match inputs point at entry 0, but they are silenced
                // below, so that entry neither votes nor learns.
                case kMatch: index = agree ? ((uint32_t)continuation << 8 | node) : 0; break;
                case kMatchSmall: index = agree ? (expected << 8 | node) : 0; break;
                case kPosition: index = hp | node; break;
                case kOrder2Nibble: index = (depth < 4 ? n2a : n2b) | nibbleNode; break;
                case kPosition0: index = (uint32_t)(position & 3) << 8 | node; break;
                default: break;
                }
                used[i] = &tables_[i][index];
                uint32_t p12;
                // plain_ holds the probability of a 0 on COMPACT_PROB_ONE's scale, so it is
                // flipped here. The other counters drop 4 of their 16 bits.
                if (way_.inputs[i] == kPlainOrder1) {
                    p12 = (COMPACT_PROB_ONE - plain_[c1][node]) << 1;  // of a 1, 12 bits
                } else {
                    p12 = used[i]->p >> 4;
                }
                bool silent = (way_.inputs[i] == kMatch || way_.inputs[i] == kMatchSmall) && !agree;
                // A silent match input contributes a zero stretch. The clamp keeps the index
                // within the stretch table's 4096 entries.
                st[i] = silent ? 0 : m.stretch[p12 > 4095 ? 4095 : p12];
            }
            // Weight row: depth alone (0 to 7). With sets 1 this is doubled by agreement. With
            // sets 2 it is also multiplied by 4 by the count of the second input's counter at the
            // order-1 index. For example, depth 3, agreeing, count 7 gives (3*2+1)*4+2 = 30.
            uint32_t set = depth;
            if (way_.sets >= 1) set = set * 2 + (agree ? 1 : 0);
            if (way_.sets >= 2) {
                uint32_t conf = tables_[1][c1 << 8 | node].n;
                set = set * 4 + (conf < 2 ? 0 : conf < 6 ? 1 : conf < 15 ? 2 : 3);
            }
            int32_t* w = &weights_[set * n];
            int64_t dot = 0;
            for (size_t i = 0; i < n; ++i) dot += (int64_t)st[i] * w[i];
            // Dividing by 65536 removes the weights' scale. The clamp keeps d+2047 within the
            // squash table, which turns the mix into a 12-bit probability of a 1.
            int32_t d = (int32_t)(dot / 65536);
            d = d > 2047 ? 2047 : d < -2047 ? -2047 : d;
            uint32_t p1 = m.squash[d + 2047];
            // The bit costs -log2 of its probability: p1 = 3072 for a 1 costs 0.415 bits.
            bits -= std::log2(bit ? p1 / 4096.0 : (4096 - p1) / 4096.0);
            // The error is signed, on 12 bits, scaled by the rate: bit 1 with p1 3072 at rate 6
            // gives 6144.
            int32_t error = ((int32_t)(bit << 12) - (int32_t)p1) * way_.rate;
            // Every weight learns from the shared error. Every counter learns too, except the
            // match inputs while they are silent.
            for (size_t i = 0; i < n; ++i) {
                w[i] = CompactWeightLearnt(w[i], st[i], error);
                bool silent = (way_.inputs[i] == kMatch || way_.inputs[i] == kMatchSmall) && !agree;
                if (way_.inputs[i] == kPlainOrder1) {
                    UpdateProbability(&plain_[c1][node], bit);
                } else if (!silent) {
                    Learn(used[i], bit);
                }
            }
            // After the first bit that departs from the continuation, the match inputs stay silent
            // for the rest of the byte.
            if (agree && expected != bit) agree = false;
            node = node << 1 | bit;
            nibbleNode = nibbleNode << 1 | bit;
            // After the high nibble, node is 16 to 31, and shifting it by 20 keeps it clear of the
            // bytes' bits in n2b's key.
            if (depth == 3) {
                n2b = CompactHash(((c2 << 8 | c1) * 7 + 3) ^ (node << 20), way_.hashBits - 4) << 4;
                nibbleNode = 1;
            }
        }
        return bits;
    }

private:
    // Direct tables are sized by what they index: 8 bits for the node alone, 16 for a byte and a
    // node, 9 for one expected bit and a node, 10 for two position bits and a node. Hashed inputs
    // take hashBits.
    uint32_t TableBits(Input in) const
    {
        switch (in) {
        case kOrder0: return 8;
        case kOrder1: case kMatch: case kPlainOrder1: return 16;
        case kMatchSmall: return 9;
        case kPosition0: return 10;
        default: return way_.hashBits;
        }
    }

    // Moves p toward the bit by step_[n] of the distance, at probabilityBits precision; the
    // dropped low bits are zeroed on store. For example, at 12 bits with n 0, p 2048 learning a 1
    // gains (4095-2048)*32768>>16 = 1023 and becomes 3071.
    void Learn(Counter* c, uint32_t bit)
    {
        uint32_t step = step_[c->n];
        uint32_t drop = 16 - way_.probabilityBits;
        uint32_t p = c->p >> drop;
        uint32_t top = (1u << way_.probabilityBits) - 1;
        if (bit) p += ((top - p) * step) >> 16;
        else p -= (p * step) >> 16;
        c->p = (uint16_t)(p << drop);
        // The limit must stay below 256 for n to index step_.
        if (c->n < way_.limit) ++c->n;
    }

    // Prices a byte with only the order-1 tree in plain_, from the top bit down, updating each
    // node right after pricing it.
    double PlainTree(uint32_t c1, uint8_t byte)
    {
        double bits = 0;
        uint32_t node = 1;
        for (int i = 7; i >= 0; --i) {
            uint32_t bit = (byte >> i) & 1;
            double p0 = plain_[c1][node] / double(COMPACT_PROB_ONE);
            bits -= std::log2(bit ? 1 - p0 : p0);
            UpdateProbability(&plain_[c1][node], bit);
            node = node << 1 | bit;
        }
        return bits;
    }

    Way way_;
    // One counter table per input, in the order of way_.inputs.
    std::vector<std::vector<Counter>> tables_;
    // Weights scaled by 65536, as the division in Code expects.
    std::vector<int32_t> weights_;
    uint32_t step_[256];
    // Probabilities of a 0, indexed by the byte before and the tree node; node 0 is never used.
    uint16_t plain_[256][256];
};

// The plain way always comes first and is the baseline main divides by. An unset LITERAL_MIX_WAYS,
// or "all", adds the five 16-bit mixes. Every setting adds the four rate and limit variants.
// "final" stops there; any other setting adds the rest.
std::vector<Way> Ways()
{
    std::vector<Way> ways;
    Way plain;
    plain.name = "literal[previous] (the tree of 204)";
    plain.plainOnly = true;
    ways.push_back(plain);
    auto add = [&](std::string name, std::vector<Input> inputs, uint32_t hashBits, uint32_t sets, int rate = 6,
                   uint32_t limit = 15, uint32_t probabilityBits = 16) {
        Way w;
        w.name = name;
        w.inputs = inputs;
        w.hashBits = hashBits;
        w.sets = sets;
        w.rate = rate;
        w.limit = limit;
        w.probabilityBits = probabilityBits;
        ways.push_back(w);
    };
    const char* only = getenv("LITERAL_MIX_WAYS");
    if (only == nullptr || std::string(only) == "all") {
        add("o0+o1", {kOrder0, kOrder1}, 16, 0);
        add("o0+o1+o2(2^22)", {kOrder0, kOrder1, kOrder2}, 22, 0);
        add("o0+o1+o2(2^22)+match", {kOrder0, kOrder1, kOrder2, kMatch}, 22, 1);
        add("o0+o1+o2(2^22)+match+pos", {kOrder0, kOrder1, kOrder2, kMatch, kPosition}, 22, 1);
        add("o0+o1+o2(2^22)+o3(2^22)+match", {kOrder0, kOrder1, kOrder2, kOrder3, kMatch}, 22, 1);
    }
    add("o0+o1+o2n(2^15)+matchsmall+pos0, 12-bit rate 12", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall, kPosition0}, 15, 1, 12, 15, 12);
    add("o1+o2n(2^15)+matchsmall+pos0, 12-bit rate 12", {kOrder1, kOrder2Nibble, kMatchSmall, kPosition0}, 15, 1, 12, 15, 12);
    add("o0+o1+o2n(2^15)+matchsmall+pos0, 12-bit rate 8", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall, kPosition0}, 15, 1, 8, 15, 12);
    add("o0+o1+o2n(2^15)+matchsmall+pos0, 12-bit rate 16 limit 30", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall, kPosition0}, 15, 1, 16, 30, 12);
    if (only != nullptr && std::string(only) == "final") return ways;
    add("o0+o1, 12-bit", {kOrder0, kOrder1}, 16, 0, 6, 15, 12);
    add("o0+o1+o2n(2^15), 12-bit", {kOrder0, kOrder1, kOrder2Nibble}, 15, 0, 6, 15, 12);
    add("o0+o1+o2n(2^15)+matchsmall, 12-bit", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall}, 15, 1, 6, 15, 12);
    add("o0+o1+o2n(2^15)+matchsmall, 16-bit", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall}, 15, 1, 6, 15, 16);
    add("o0+o1+o2n(2^15)+matchsmall, 12-bit rate 12", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall}, 15, 1, 12, 15, 12);
    add("o0+o1+o2n(2^15)+matchsmall+pos0, 12-bit", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall, kPosition0}, 15, 1, 6, 15, 12);
    add("o0+o1+o2n(2^16)+matchsmall, 12-bit", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall}, 16, 1, 6, 15, 12);
    add("o0+o1+o2n(2^14)+matchsmall, 12-bit", {kOrder0, kOrder1, kOrder2Nibble, kMatchSmall}, 14, 1, 6, 15, 12);
    add("o0+o1+o2(2^15)+matchsmall, 12-bit", {kOrder0, kOrder1, kOrder2, kMatchSmall}, 15, 1, 6, 15, 12);
    add("o1+matchsmall, 12-bit", {kOrder1, kMatchSmall}, 15, 1, 6, 15, 12);
    add("o0+o1+matchsmall, 12-bit", {kOrder0, kOrder1, kMatchSmall}, 15, 1, 6, 15, 12);
    return ways;
}

// One literal: its position in NEW and the byte the last command's source would go on with, or a
// negative value.
struct Event {
    size_t position;
    int continuation;
};

// Collects each literal the encoder reports. When Bits is called, it prices the list under every
// way, each way in a fresh model so the ways learn apart. The list is then kept for Price to time
// it again.
class Shadow : public zev::CompactLiteralShadow {
public:
    void Start(const zev::Bytes& newData) override
    {
        // Only a pointer is kept, so NEW must outlive every Bits and Price call.
        data_ = &newData;
        events_.clear();
    }
    void Literal(size_t position, int continuation, bool fromProduced) override
    {
        // LITERAL_MIX_PRODUCED_ONLY: only repeats of produced bytes name a byte to go on with.
        static const bool producedOnly = getenv("LITERAL_MIX_PRODUCED_ONLY") != nullptr;
        // Dropping the continuation here turns the match inputs silent for this literal.
        if (producedOnly && continuation >= 0 && !fromProduced) continuation = -1;
        events_.push_back({position, continuation});
    }
    std::vector<double> Bits() const override
    {
        std::vector<double> bits;
        for (const Way& way : Ways()) bits.push_back(Price(way, nullptr));
        // kept_ is mutable because Bits is const. Later calls to Price and Literals read this
        // copy.
        kept_ = events_;
        return bits;
    }
    // The bits of way over the last record's literals; its processor seconds into seconds.
    double Price(const Way& way, double* seconds) const
    {
        // Timing runs read the kept copy; pricing from Bits reads the live list.
        const std::vector<Event>& events = seconds != nullptr ? kept_ : events_;
        // plain_ alone is 128 KiB, so the model is allocated on the heap.
        std::unique_ptr<WayModel> model(new WayModel(way));
        double start = CpuSeconds(), bits = 0;
        for (const Event& e : events) bits += model->Code(data_->data(), e.position, e.continuation);
        if (seconds != nullptr) *seconds = CpuSeconds() - start;
        return bits;
    }
    size_t Literals() const { return kept_.size(); }

private:
    const zev::Bytes* data_ = nullptr;
    std::vector<Event> events_;
    mutable std::vector<Event> kept_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: literal_mix OLD NEW\n");
        return 2;
    }
    zev::Bytes oldData = zev::ReadWholeFile(argv[1]);
    zev::Bytes newData = zev::ReadWholeFile(argv[2]);
    Shadow shadow;
    zev::CompactRecordStats stats;
    // The encoder fills literals, literalBits and shadowBits through these stats. shadowBits is
    // read by way index below, so Ways() must give the same list here as it did inside Bits.
    stats.shadow = &shadow;
    zev::CompactEncodeOptions options;
    options.stats = &stats;
    options.threads = 1;
    zev::Bytes record = zev::EncodeCompactRecord(oldData, newData, options);
    std::printf("record %zu bytes, literals %llu, coded literal bytes %.0f\n", record.size(),
                (unsigned long long)stats.literals, stats.literalBits / 8);
    std::vector<Way> ways = Ways();
    for (size_t i = 0; i < ways.size(); ++i) {
        double seconds = 0;
        bool timed = getenv("LITERAL_MIX_TIME") != nullptr;
        // Prices the way again over the kept literals only to time it; the bits are already in
        // shadowBits.
        if (timed) shadow.Price(ways[i], &seconds);
        // Columns: the coded bytes, the ratio to the plain way, and nanoseconds per literal (a
        // count of 0 is treated as 1).
        std::printf("%10.0f  %6.3f  %6.1f ns  %s\n", stats.shadowBits[i] / 8, stats.shadowBits[i] / stats.shadowBits[0],
                    timed ? seconds * 1e9 / double(shadow.Literals() ? shadow.Literals() : 1) : 0.0,
                    ways[i].name.c_str());
    }
    return 0;
}
