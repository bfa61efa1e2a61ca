// Chooses which repeats of a new file's own bytes a compact record copies instead of coding them as
// literals: the cheapest way through each literal span by the prices of the model the coder will
// hold there.
#ifndef ZEV_AUTHORING_REPEAT_PARSER_H
#define ZEV_AUTHORING_REPEAT_PARSER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "authoring/lib/memory_streams.h"
#include "authoring/lib/repeat_finder.h"
#include "package/compact_model.h"

namespace zev {

// A repeat chosen: the new file at `position` repeats `length` bytes from `distance` bytes before.
struct Repeat {
    size_t position;
    uint32_t length;
    uint32_t distance;
};

class RepeatParser {
public:
    explicit RepeatParser(const Bytes& data);
    ~RepeatParser();

    // The repeats worth a command inside the literal span [begin, end) of a command reading the old
    // file, in order and apart. Spans are asked for in order: the prices follow what coding the
    // spans before taught the model.
    std::vector<Repeat> Parse(size_t begin, size_t end);

private:
    struct Model;

    // The cheapest way found to a position of a block: the step that ends there, and what the
    // decoder holds after it.
    struct Step {
        uint32_t price;
        uint32_t from;      // the block position the step starts at
        uint32_t length;    // 0: a literal byte
        uint32_t distance;
        uint32_t recent[COMPACT_RECENT_DISTANCES];
        size_t runStart;  // where the literals of the last command began
        bool runOfOld;    // that command reads the old file (the span's own)
    };

    static void LearnTypicalCommands(Model* model);
    size_t ParseBlock(size_t start, size_t end, std::vector<Repeat>* repeats);
    void TakeWay(size_t start, uint32_t at, std::vector<Repeat>* repeats);
    void Relax(uint32_t to, uint32_t price, uint32_t from, uint32_t length, uint32_t distance);
    // The literal at position after a command that read produced bytes distance back (0: the old file).
    uint32_t LiteralPrice(size_t position, uint32_t distance) const;
    uint32_t CommandPrice(const Step& at, size_t position) const;
    uint32_t CopyPrice(uint32_t length);
    void TakeLiterals(size_t begin, size_t end);
    void TakeRepeat(const Repeat& repeat, std::vector<Repeat>* repeats);
    void CloseRun(size_t end);

    const Bytes& data_;
    RepeatFinder finder_;
    std::unique_ptr<Model> model_;
    std::vector<Step> steps_;
    uint32_t reached_ = 0;  // the farthest block position with a price
    size_t blockStart_ = 0;
    std::vector<RepeatCandidate> found_;
    std::vector<Repeat> way_;
    std::vector<uint32_t> copyPrices_;  // by length, while the copy numbers do not change
    uint32_t recent_[COMPACT_RECENT_DISTANCES] = {};
    size_t runStart_ = 0;
    bool runOfOld_ = true;
};

}  // namespace zev

#endif
