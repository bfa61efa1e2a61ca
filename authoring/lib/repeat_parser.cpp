#include "authoring/lib/repeat_parser.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "authoring/lib/compact_literal.h"
#include "authoring/lib/compact_prices.h"
#include "package/produced_window.h"

namespace zev {
namespace {

// Positions priced before the cheapest way to the last one is taken and the model learns it: the
// prices stay those of the block's start, and a way through is only known whole at its end.
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kUnpriced = std::numeric_limits<uint32_t>::max();
// Repeats shorter than this with a new distance never pay for it.
constexpr uint32_t kMinNewRepeat = 3;
// A repeat this long is taken as it is: nothing that starts inside it could cost much less.
constexpr uint32_t kLongRepeat = 256;
// What a literal is reckoned to cost beyond its price: its eight mixed decisions take the decoder
// many times a repeat's time, and by its price alone the parse takes literals where repeats come
// out smaller. With one bit every added file measured came out smaller and decoded in about 0.8
// of the time; with more, faster still but larger.
constexpr uint32_t kLiteralSurcharge = kPriceScale;

// Every plain probability starts at even odds; table is made of them alone.
template <typename Table>
void StartEven(Table& table)
{
    constexpr size_t bytes = sizeof(Table);
    constexpr size_t count = bytes / sizeof(uint16_t);
    std::fill_n(reinterpret_cast<uint16_t*>(&table), count, uint16_t(COMPACT_PROB_ONE / 2));
}

}  // namespace

// What a literal byte and a repeat's command cost, as the coder's model will have learnt it by
// then: the literal model (of a record's model, of which nothing else is used) and the numbers of
// commands, with the decisions between sources.
struct RepeatParser::Model {
    std::unique_ptr<CompactModel> literals;
    CompactNumberModel oldLiteral;  // the literal numbers of commands reading the old file
    CompactNumberModel produced[COMPACT_FIELD_COUNT];
    uint16_t source[2];
    uint32_t lastSource;
};

// At even odds a command costs about twice what it does once the model has seen a few, so a
// parser that priced the first ones so would take none, and the model would never learn them:
// the prices start as if some typical commands had been coded (short copies, few literals
// between, recent and near distances). Only the prices start so; the record's model
// starts even.
void RepeatParser::LearnTypicalCommands(Model* model)
{
    for (int round = 0; round < 8; ++round) {
        for (uint32_t value = 1; value <= 16; ++value) {
            LearnNumber(&model->produced[COMPACT_FIELD_COPY], value + 2);
            LearnNumber(&model->produced[COMPACT_FIELD_LITERAL], value / 2);
            LearnNumber(&model->produced[COMPACT_FIELD_DISTANCE], value < 8 ? value % 3 : value * value * 4);
        }
    }
    for (int i = 0; i < 8; ++i) {
        UpdateProbability(&model->source[COMPACT_SOURCE_PRODUCED], COMPACT_SOURCE_PRODUCED);
        UpdateProbability(&model->source[COMPACT_SOURCE_OLD], COMPACT_SOURCE_PRODUCED);
    }
}

RepeatParser::RepeatParser(const Bytes& data)
    : data_(data), finder_(data), model_(new Model), steps_(kBlock + kLongRepeat + 1),
      copyPrices_(kLongRepeat, kUnpriced)
{
    Model& model = *model_;
    model.literals.reset(new CompactModel);
    CompactModelInit(model.literals.get(), uint32_t(data.size()));
    StartEven(model.oldLiteral);
    StartEven(model.produced);
    StartEven(model.source);
    model.lastSource = COMPACT_SOURCE_OLD;
    LearnTypicalCommands(&model);
}

RepeatParser::~RepeatParser() = default;

std::vector<Repeat> RepeatParser::Parse(size_t begin, size_t end)
{
    Model& model = *model_;
    UpdateProbability(&model.source[model.lastSource], COMPACT_SOURCE_OLD);
    model.lastSource = COMPACT_SOURCE_OLD;
    runStart_ = begin;
    runOfOld_ = true;
    std::vector<Repeat> repeats;
    for (size_t position = begin; position < end;) position = ParseBlock(position, end, &repeats);
    CloseRun(end);
    return repeats;
}

uint32_t RepeatParser::LiteralPrice(size_t position, uint32_t distance) const
{
    return CompactLiteralPrice(model_->literals.get(), data_, position, distance) + kLiteralSurcharge;
}

// A repeat's command but its distance and copy: the literal number of the command before, which
// the repeat ends, and its own source decision.
uint32_t RepeatParser::CommandPrice(const Step& at, size_t position) const
{
    const Model& model = *model_;
    uint32_t before = at.runOfOld ? COMPACT_SOURCE_OLD : COMPACT_SOURCE_PRODUCED;
    const CompactNumberModel& literals = at.runOfOld ? model.oldLiteral : model.produced[COMPACT_FIELD_LITERAL];
    return NumberPrice(literals, uint32_t(position - at.runStart)) + BitPrice(model.source[before], 1);
}

uint32_t RepeatParser::CopyPrice(uint32_t length)
{
    uint32_t& price = copyPrices_[length];
    if (price == kUnpriced) price = NumberPrice(model_->produced[COMPACT_FIELD_COPY], length);
    return price;
}

void RepeatParser::Relax(uint32_t to, uint32_t price, uint32_t from, uint32_t length, uint32_t distance)
{
    for (; reached_ < to; ++reached_) steps_[reached_ + 1].price = kUnpriced;
    Step& step = steps_[to];
    if (price >= step.price) return;
    const Step& before = steps_[from];
    step.price = price;
    step.from = from;
    step.length = length;
    step.distance = distance;
    std::copy(before.recent, before.recent + COMPACT_RECENT_DISTANCES, step.recent);
    step.runStart = before.runStart;
    step.runOfOld = before.runOfOld;
    if (length == 0) return;
    TakeDistance(step.recent, DistanceNumber(step.recent, distance));
    step.runStart = blockStart_ + to;
    step.runOfOld = false;
}

// Prices every way through the positions from `start` (a literal, each recent distance's repeat
// and the repeats the chains find, at every length) until the ways all meet again or for kBlock
// positions, takes the cheapest, and returns where it ends.
size_t RepeatParser::ParseBlock(size_t start, size_t end, std::vector<Repeat>* repeats)
{
    blockStart_ = start;
    reached_ = 0;
    Step& first = steps_[0];
    first.price = 0;
    std::copy(recent_, recent_ + COMPACT_RECENT_DISTANCES, first.recent);
    first.runStart = runStart_;
    first.runOfOld = runOfOld_;
    uint32_t at = 0;
    for (; start + at < end && (at == 0 || (at < reached_ && at < kBlock)); ++at) {
        const Step& here = steps_[at];
        size_t position = start + at;
        finder_.Find(position, end, &found_);
        Repeat longest{position, 0, 0};
        if (!found_.empty()) longest = {position, found_.back().length, found_.back().distance};
        uint32_t recentLength[COMPACT_RECENT_DISTANCES];
        for (uint32_t k = 0; k < COMPACT_RECENT_DISTANCES; ++k) {
            recentLength[k] = finder_.LengthAt(position, here.recent[k], end);
            if (recentLength[k] != 0 && recentLength[k] >= longest.length)
                longest = {position, recentLength[k], here.recent[k]};
        }
        if (longest.length >= kLongRepeat) {
            if (at != 0) break;
            TakeRepeat(longest, repeats);
            return position + longest.length;
        }
        Relax(at + 1, here.price + LiteralPrice(position, here.runOfOld ? 0 : here.recent[0]), at, 0, 0);
        const CompactNumberModel& distances = model_->produced[COMPACT_FIELD_DISTANCE];
        uint32_t command = here.price + CommandPrice(here, position);
        for (uint32_t k = 0; k < COMPACT_RECENT_DISTANCES; ++k) {
            uint32_t price = command + NumberPrice(distances, k);
            for (uint32_t length = 1; length <= recentLength[k]; ++length)
                Relax(at + length, price + CopyPrice(length), at, length, here.recent[k]);
        }
        uint32_t shorter = kMinNewRepeat - 1;
        for (const RepeatCandidate& candidate : found_) {
            uint32_t price = command + NumberPrice(distances, DistanceNumber(here.recent, candidate.distance));
            for (uint32_t length = shorter + 1; length <= candidate.length; ++length)
                Relax(at + length, price + CopyPrice(length), at, length, candidate.distance);
            shorter = std::max(shorter, candidate.length);
        }
    }
    TakeWay(start, at, repeats);
    return start + at;
}

// The cheapest way from the block's start to its position `at`, found back to front, taken in order.
void RepeatParser::TakeWay(size_t start, uint32_t at, std::vector<Repeat>* repeats)
{
    way_.clear();
    for (uint32_t to = at; to != 0; to = steps_[to].from) {
        const Step& step = steps_[to];
        if (step.length != 0) way_.push_back({start + step.from, step.length, step.distance});
    }
    size_t position = start;
    for (auto repeat = way_.rbegin(); repeat != way_.rend(); ++repeat) {
        TakeLiterals(position, repeat->position);
        TakeRepeat(*repeat, repeats);
        position = repeat->position + repeat->length;
    }
    TakeLiterals(position, start + at);
}

void RepeatParser::TakeLiterals(size_t begin, size_t end)
{
    for (size_t position = begin; position < end; ++position)
        LearnCompactLiteral(model_->literals.get(), data_, position, runOfOld_ ? 0 : recent_[0]);
}

// The literal number of the last command, now that its literals are known to end at `end`.
void RepeatParser::CloseRun(size_t end)
{
    LearnNumber(runOfOld_ ? &model_->oldLiteral : &model_->produced[COMPACT_FIELD_LITERAL], uint32_t(end - runStart_));
}

void RepeatParser::TakeRepeat(const Repeat& repeat, std::vector<Repeat>* repeats)
{
    Model& model = *model_;
    CloseRun(repeat.position);
    UpdateProbability(&model.source[model.lastSource], COMPACT_SOURCE_PRODUCED);
    model.lastSource = COMPACT_SOURCE_PRODUCED;
    uint32_t number = DistanceNumber(recent_, repeat.distance);
    LearnNumber(&model.produced[COMPACT_FIELD_DISTANCE], number);
    TakeDistance(recent_, number);
    LearnNumber(&model.produced[COMPACT_FIELD_COPY], repeat.length);
    std::fill(copyPrices_.begin(), copyPrices_.end(), kUnpriced);
    runStart_ = repeat.position + repeat.length;
    runOfOld_ = false;
    repeats->push_back(repeat);
}

}  // namespace zev
