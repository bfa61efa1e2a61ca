#include "authoring/lib/compact_encoder.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "authoring/lib/bit_stream.h"
#include "authoring/lib/compact_literal.h"
#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/compact_prices.h"
#include "authoring/lib/compact_reference_tables.h"
#include "authoring/lib/lazy_repeat_parser.h"
#include "authoring/lib/message_catalog.h"
#include "authoring/lib/range_encoder.h"
#include "authoring/lib/repeat_parser.h"
#include "package/branch_filter.h"
#include "package/compact_model.h"
#include "package/executable_references.h"
#include "package/produced_window.h"
#include "package/shifted_old.h"
#include "package/table_filter.h"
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

// A command as the record holds it. One that reads produced bytes has no delta.
struct CodedCommand {
    int64_t delta;
    uint32_t copy;
    uint32_t match;
    uint32_t literal;
    uint32_t distance;  // 0: reads the old file; else how far back it copies the bytes produced (match 0)
};

// The bytes a command copies or matches from: the old file, or the new one produced so far.
const uint8_t* SourceOf(const CodedCommand& command, const Bytes& oldData, const Bytes& newData, int64_t oldPosition,
                        size_t newPosition)
{
    if (command.distance != 0) return newData.data() + (newPosition - command.distance);
    return oldData.data() + oldPosition;
}

// Shorter runs of unchanged bytes cost less as part of a match than as a command of their own
// (measured on relinked libraries and on bundled scripts: from about 1 KiB on, copies cost
// nothing in size and spare the decoder a look-up per byte).
constexpr uint32_t kMinCopy = 1024;

// How many of the next `limit` bytes from old position oldAt and new position newAt agree.
uint32_t SameBytes(const Bytes& oldData, const Bytes& newData, uint32_t oldAt, size_t newAt, uint32_t limit)
{
    uint32_t same = 0;
    while (same < limit && oldData[(size_t)oldAt + same] == newData[newAt + same]) ++same;
    return same;
}

// A match goes out as one or more commands: each run of at least kMinCopy unchanged bytes as a
// copy, which the decoder takes as it reads it, the bytes between as matches.
class CommandSplitter {
public:
    CommandSplitter(const Bytes& oldData, const Bytes& newData, std::vector<CodedCommand>* out)
        : old_(oldData), new_(newData), out_(out)
    {
    }

    void Split(const CompactCommand& command)
    {
        // Without a match the old position is of no use: leave it where it is.
        int64_t delta = command.match != 0 ? (int64_t)command.oldPosition - oldPosition_ : 0;
        uint32_t done = 0;
        do {
            uint32_t copy = SameBytes(old_, new_, command.oldPosition + done, newPosition_ + done, command.match - done);
            if (copy < kMinCopy && done + copy != command.match) copy = 0;
            // The bytes with differences run on to the next long unchanged run.
            uint32_t end = done + copy;
            while (end < command.match) {
                uint32_t same =
                    SameBytes(old_, new_, command.oldPosition + end, newPosition_ + end, command.match - end);
                if (same >= kMinCopy) break;
                end = std::min(end + same + 1, command.match);
            }
            out_->push_back({delta, copy, end - done - copy, end == command.match ? command.literal : 0, 0});
            delta = 0;
            done = end;
        } while (done < command.match);
        if (command.match != 0) oldPosition_ = (int64_t)command.oldPosition + command.match;
        newPosition_ += (size_t)command.match + command.literal;
    }

private:
    const Bytes& old_;
    const Bytes& new_;
    std::vector<CodedCommand>* out_;
    int64_t oldPosition_ = 0;
    size_t newPosition_ = 0;
};

// The bytes every match is coded against, in the record's order: the produced ones it repeats, the
// old file's, or where references are predicted, the predicted ones.
Bytes MatchedOldBytes(const Bytes& oldData, const Bytes& newData, const std::vector<CodedCommand>& commands,
                      CompactReferences* references)
{
    Bytes matched;
    int64_t oldPosition = 0;
    size_t newPosition = 0;
    for (const CodedCommand& c : commands) {
        oldPosition += c.delta;
        const uint8_t* from = SourceOf(c, oldData, newData, oldPosition, newPosition) + c.copy;
        newPosition += c.copy;
        const size_t at = matched.size();
        matched.resize(at + c.match);
        if (c.match != 0 && c.distance == 0 && references != nullptr) {
            CompactReferencesBeginMatch(references, (uint32_t)(oldPosition + c.copy), (uint32_t)newPosition, c.match);
            CompactReferencesPatch(references, from, c.match, c.match, &matched[at]);
        } else if (c.match != 0) {
            std::copy_n(from, c.match, &matched[at]);
        }
        if (c.distance == 0) oldPosition += c.copy + c.match;
        newPosition += (size_t)c.match + c.literal;
    }
    return matched;
}

// Calls copied(old bytes, count) for every copy and matched(old byte, new byte) for every matched
// byte, in the record's order, the old byte taken from matchedOld.
template <typename Copied, typename Matched>
void WalkCommands(const Bytes& oldData, const Bytes& newData, const Bytes& matchedOld,
                  const std::vector<CodedCommand>& commands, Copied copied, Matched matched)
{
    int64_t oldPosition = 0;
    size_t newPosition = 0, matchedAt = 0;
    for (const CodedCommand& c : commands) {
        oldPosition += c.delta;
        const uint8_t* source = SourceOf(c, oldData, newData, oldPosition, newPosition);
        if (c.copy != 0) copied(source, c.copy);
        for (uint32_t i = 0; i < c.match; ++i) matched(matchedOld[matchedAt++], newData[newPosition + c.copy + i]);
        if (c.distance == 0) oldPosition += c.copy + c.match;
        newPosition += (size_t)c.copy + c.match + c.literal;
    }
}

// The models a thread codes with, kept from one record to the next: records are coded one after
// another on a thread, and a fresh 8 MiB model for every small file costs more (the memory is new
// to the process each time) than coding the file.
enum ModelUse { kGapsModel, kCoderModel, kModelUses };

CompactModel* ThreadModel(ModelUse use, uint32_t newSize)
{
    thread_local std::unique_ptr<CompactModel> models[kModelUses];
    if (!models[use]) models[use].reset(new CompactModel);
    CompactModelInit(models[use].get(), newSize);
    return models[use].get();
}

// The gap numbers the decoder will read: where the gate leaves a byte cold, its flag is not coded,
// and the non-zero differences among cold bytes are told by counting cold bytes. Which bytes are cold
// depends on the data alone, so a first walk finds them.
std::vector<uint32_t> ColdGaps(const Bytes& oldData, const Bytes& newData, const Bytes& matchedOld,
                               const std::vector<CodedCommand>& commands)
{
    CompactModel* model = ThreadModel(kGapsModel, (uint32_t)newData.size());
    std::vector<uint32_t> gaps;
    uint64_t cold = 0, lastEvent = 0;
    WalkCommands(
        oldData, newData, matchedOld, commands,
        [&](const uint8_t* bytes, uint32_t count) { CompactModelCopied(model, bytes, count); },
        [&](uint8_t old, uint8_t byte) {
            uint32_t difference = (uint8_t)(byte - old);
            CompactCounter* gate = CompactGate(model, old);
            if (CompactIsCold(gate)) {
                ++cold;
                if (difference != 0) {
                    gaps.push_back((uint32_t)(cold - lastEvent));
                    lastEvent = cold;
                }
            }
            // The gate learns as the decoder's does: from every hot flag and every cold non-zero.
            if (!CompactIsCold(gate) || difference != 0) CompactCounterLearn(model, gate, difference != 0);
            CompactDifferenceDone(model, difference);
        });
    // After the last one, a gap past the end, read only if cold bytes follow.
    if (cold > lastEvent) gaps.push_back((uint32_t)(cold - lastEvent + 1));
    return gaps;
}

// Literal bytes that repeat earlier new bytes become commands that copy them from the bytes
// produced, where parser finds them.
template <class Parser>
std::vector<CodedCommand> WithRepeats(Parser* parser, const std::vector<CodedCommand>& commands)
{
    std::vector<CodedCommand> out;
    out.reserve(commands.size());
    size_t position = 0;
    for (CodedCommand command : commands) {
        size_t literalStart = position + command.copy + command.match;
        position = literalStart + command.literal;
        std::vector<Repeat> repeats = parser->Parse(literalStart, position);
        if (!repeats.empty()) command.literal = uint32_t(repeats[0].position - literalStart);
        // A command left without bytes has no use for its old position either (it moved by 0).
        if (command.copy + command.match + command.literal != 0) out.push_back(command);
        for (size_t i = 0; i < repeats.size(); ++i) {
            size_t end = i + 1 < repeats.size() ? repeats[i + 1].position : position;
            const Repeat& r = repeats[i];
            out.push_back({0, r.length, 0, uint32_t(end - r.position - r.length), r.distance});
        }
    }
    return out;
}

// The places the lazy parse looks at per position.
constexpr int kLazyChains = 96;

// An added file's repeats are chosen by prices, a changed file's the lazy way. Where the old file
// leaves only short literal spans between its commands, the priced parse's prices, which learn only
// from the repeats it took, may take ever fewer: an 8.6 MB program came out 10 % larger than with
// the lazy parse, and parsing both ways to keep the smaller record took more time than it saved
// (0.4 % of a database server's update for about 1.3 times its build time).
std::vector<CodedCommand> WithChosenRepeats(const Bytes& oldData, const Bytes& newData,
                                            const std::vector<CodedCommand>& scanned)
{
    if (oldData.empty()) {
        RepeatParser priced(newData);
        return WithRepeats(&priced, scanned);
    }
    LazyRepeatParser lazy(newData, kLazyChains);
    return WithRepeats(&lazy, scanned);
}

// Codes the commands with the model the decoder keeps in step with, decision for decision.
class CommandCoder {
public:
    CommandCoder(const Bytes& oldData, const Bytes& newData, const Bytes& matchedOld, std::vector<uint32_t> gaps,
                 Bytes* out, CompactRecordStats* stats)
        : old_(oldData), new_(newData), matchedOld_(matchedOld), gaps_(std::move(gaps)),
          model_(ThreadModel(kCoderModel, (uint32_t)newData.size())),
          coder_(out), stats_(stats)
    {
        charged_ = coder_.BitsSoFar();
        std::fill(std::begin(contextFree_), std::end(contextFree_), uint16_t(COMPACT_PROB_ONE / 2));
    }

    void Code(const CodedCommand& command)
    {
        CompactModel* model = model_;
        uint32_t source = command.distance != 0 ? COMPACT_SOURCE_PRODUCED : COMPACT_SOURCE_OLD;
        coder_.EncodeBit(&model->source[model->lastSource], source);
        model->lastSource = source;
        CompactNumberModel* numbers = source == COMPACT_SOURCE_PRODUCED ? model->produced : model->numbers;
        if (source == COMPACT_SOURCE_PRODUCED) {
            uint32_t number = DistanceNumber(model->recentDistances, command.distance);
            coder_.EncodeNumber(&numbers[COMPACT_FIELD_DISTANCE], number);
            TakeDistance(model->recentDistances, number);
        } else {
            int64_t delta = command.delta;
            coder_.EncodeNumber(&numbers[COMPACT_FIELD_DELTA], (uint32_t)(delta < 0 ? -delta : delta));
            if (delta != 0) coder_.EncodeBit(&numbers[COMPACT_FIELD_DELTA].sign, delta < 0 ? 1 : 0);
            oldPosition_ += delta;
        }
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_COPY], command.copy);
        // A command reading produced bytes copies them only: it has no match to code.
        if (source == COMPACT_SOURCE_PRODUCED && command.match != 0)
            throw std::logic_error("a command reading produced bytes with a match");
        if (source == COMPACT_SOURCE_OLD) coder_.EncodeNumber(&numbers[COMPACT_FIELD_MATCH], command.match);
        coder_.EncodeNumber(&numbers[COMPACT_FIELD_LITERAL], command.literal);
        Count(command, &CompactRecordStats::commandBits);
        const uint8_t* from = SourceOf(command, old_, new_, oldPosition_, newPosition_);
        CodeCopy(from, command.copy);
        CodeMatch(command.match);
        if (source == COMPACT_SOURCE_OLD) oldPosition_ += command.copy + command.match;
        TellShadow(command);
        CodeLiterals(command.literal, command.distance);
    }

    void CodeTables(CompactReferences* references)
    {
        WriteCompactReferenceTables(&coder_, references);
        Charge(&CompactRecordStats::tableBits);
    }

    void Finish() { coder_.Finish(); }

private:
    // Tells a measuring shadow the command's literals, each with the byte its source would have gone
    // on with there.
    void TellShadow(const CodedCommand& command)
    {
        if (stats_ == nullptr || stats_->shadow == nullptr) return;
        const bool produced = command.distance != 0;
        for (uint32_t i = 0; i < command.literal; ++i) {
            size_t at = newPosition_ + i;
            int continuation = -1;
            if (produced)
                continuation = new_[at - command.distance];
            else if (!old_.empty() && oldPosition_ + i < (int64_t)old_.size())
                continuation = old_[(size_t)oldPosition_ + i];
            stats_->shadow->Literal(at, continuation, produced);
        }
    }

    // Charges the bits coded since the last charge to one part of the record.
    void Charge(double CompactRecordStats::*part)
    {
        if (stats_ == nullptr) return;
        const double now = coder_.BitsSoFar();
        stats_->*part += now - charged_;
        charged_ = now;
    }

    void Count(const CodedCommand& command, double CompactRecordStats::*part)
    {
        Charge(part);
        if (stats_ == nullptr) return;
        ++stats_->commands;
        stats_->producedCommands += command.distance != 0;
        stats_->copied += command.copy;
        stats_->matched += command.match;
        stats_->literals += command.literal;
    }

    void CodeCopy(const uint8_t* from, uint32_t length)
    {
        if (length == 0) return;
        CompactModelCopied(model_, from, length);
        newPosition_ += length;
    }

    // A cold byte codes a gap when the last one is used up; its difference is then known.
    uint32_t CodeCold()
    {
        CompactModel* model = model_;
        if (model->coldLeft == 0) {
            if (nextGap_ == gaps_.size()) throw std::logic_error("cold bytes beyond the gaps found");
            model->coldLeft = gaps_[nextGap_++];
            coder_.EncodeNumber(&model->gap, model->coldLeft);
        }
        return --model->coldLeft == 0;
    }

    // Codes whether the difference is one of the guesses; true when one named it.
    bool CodeGuesses(uint32_t difference)
    {
        CompactModel* model = model_;
        uint32_t guesses[COMPACT_GUESSES];
        uint32_t count = CompactGuesses(model, guesses);
        for (uint32_t which = 0; which < count; ++which) {
            uint32_t hit = difference == guesses[which] ? 1 : 0;
            CompactPending pending;
            coder_.EncodeLikely(CompactPredictGuess(model, which, guesses[which], &pending), hit);
            CompactLearn(model, &pending, hit);
            if (hit != 0) return true;
        }
        return false;
    }

    void CodeMatch(uint32_t length)
    {
        CompactModel* model = model_;
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t old = matchedOld_[matchedAt_++];
            uint8_t byte = new_[newPosition_++];
            uint32_t difference = (uint8_t)(byte - old);
            CompactCounter* gate = CompactGate(model, old);
            if (CompactIsCold(gate)) {
                if (CodeCold() != (difference != 0)) throw std::logic_error("a gap does not meet its difference");
                if (difference != 0) CompactCounterLearn(model, gate, 1);
            } else {
                CompactPending pending;
                coder_.EncodeLikely(CompactPredictHotFlag(model, gate, old, &pending), difference != 0 ? 1 : 0);
                CompactLearn(model, &pending, difference != 0 ? 1 : 0);
            }
            Charge(&CompactRecordStats::flagBits);
            if (stats_ != nullptr) stats_->differing += difference != 0;
            if (difference != 0 && !CodeGuesses(difference)) {
                uint32_t node = 1;
                for (uint32_t depth = 0; depth < 8; ++depth) {
                    uint32_t bit = (difference >> (7 - depth)) & 1;
                    CompactPending pending;
                    coder_.EncodeLikely(CompactPredictDifferenceBit(model, node, depth, &pending), bit);
                    CompactLearn(model, &pending, bit);
                    node = node << 1 | bit;
                }
            }
            CompactDifferenceDone(model, difference);
            Charge(&CompactRecordStats::differenceBits);
        }
    }

    // Literals after a command that read produced bytes distance back (0: one that read the old file).
    void CodeLiterals(uint32_t length, uint32_t distance)
    {
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t byte = new_[newPosition_];
            EncodeCompactLiteral(&coder_, model_, new_, newPosition_++, distance);
            if (stats_ != nullptr) {
                stats_->literalBitsWithoutContext += double(TreePrice(contextFree_, 8, byte)) / kPriceScale;
                LearnTree(contextFree_, 8, byte);
            }
        }
        Charge(&CompactRecordStats::literalBits);
    }

    const Bytes& old_;
    const Bytes& new_;
    const Bytes& matchedOld_;
    size_t matchedAt_ = 0;
    std::vector<uint32_t> gaps_;
    size_t nextGap_ = 0;
    CompactModel* model_;  // this thread's (ThreadModel)
    RangeEncoder coder_;
    CompactRecordStats* stats_;
    double charged_ = 0;
    uint16_t contextFree_[256];
    int64_t oldPosition_ = 0;
    size_t newPosition_ = 0;
};

// Files up to this size are coded with and without reference tables, and the smaller record is
// kept: coding is a small part of the time next to finding the matches.
constexpr size_t kTryPlainUpTo = 4u << 20;

// The record of the commands, with the reference tables when references is given.
Bytes CodeRecord(const Bytes& oldData, const Bytes& newData, const std::vector<CodedCommand>& commands,
                 CompactReferences* references, CompactRecordStats* stats)
{
    Bytes record(DIFF_MAGIC, DIFF_MAGIC + DIFF_MAGIC_SIZE);
    PutU16(&record, DIFF_COMPACT_VERSION);
    PutU32(&record, (uint32_t)newData.size());
    record.push_back(references != nullptr ? COMPACT_FLAG_REFERENCES : 0);
    const Bytes matchedOld = MatchedOldBytes(oldData, newData, commands, references);
    CommandCoder coder(oldData, newData, matchedOld, ColdGaps(oldData, newData, matchedOld, commands), &record,
                       stats);
    if (stats != nullptr && stats->shadow != nullptr) stats->shadow->Start(newData);
    if (references != nullptr) coder.CodeTables(references);
    for (const CodedCommand& command : commands) coder.Code(command);
    coder.Finish();
    if (stats != nullptr && stats->shadow != nullptr) stats->shadowBits = stats->shadow->Bits();
    return record;
}

// The scan rules a file is tried with, the smallest record kept, each where the first rule leaves at
// least 1 / literalShare of the new file as literals (where it leaves fewer, the others gain little:
// on a database server's update, 1.7 KB more of 4.36 MB for all its files, for most of the time).
// The first suits shifted code: a sparse difference over long alignments. The next two let
// alignments reach over more differing bytes, which pays where the bytes between matches would
// otherwise be literals that no old byte predicts (compiler bitcode, a bit stream whose fields move
// by bits); the last two take fewer, longer matches (retranslated text, where short matches cost
// more commands than they save) or more, shorter ones, and won almost only on files that the first
// leaves with many literals.
struct TriedRule {
    CompactScanRule rule;
    uint32_t literalShare;
};

constexpr TriedRule kScanRules[] = {
    {kCompactScanRule, 1}, {{4, 2}, 1024}, {{8, 3}, 1024}, {{16, 1}, 64}, {{2, 1}, 1024}};

// Program images, whose records take longest to prepare (reference tables), are tried with the
// first two rules only: the others gained nothing on the Windows DLLs measured, and would double
// their build time.
constexpr size_t kRulesForImages = 2;

// Files up to this size are scanned with every rule; larger ones, whose scans take longest, with
// the first.
constexpr size_t kTryRulesUpTo = 4u << 20;

// A record of newData as the scan with one rule finds its commands.
struct RuleRecord {
    Bytes record;
    size_t plainSize = 0;      // the size of its record without reference tables
    bool tables = false;       // whether the files allow reference tables
    uint64_t literals = 0;     // the literal bytes of its commands
    CompactRecordStats stats;  // measured only when asked for
};

// The record of newData with the commands the scan finds with rule; stats measured when `measure`.
RuleRecord EncodeWithRule(const CompactOldIndex& index, const Bytes& oldData, const Bytes& newData,
                          const CompactEncodeOptions& options, const CompactScanRule& rule, bool measure,
                          std::vector<CompactLongestMatch>* memo)
{
    std::vector<CompactCommand> found;
    std::vector<CodedCommand> commands;
    CommandSplitter splitter(oldData, newData, &commands);
    FindCompactCommands(
        index, newData, options.threads, kCompactMatchPiece, rule,
        [&](const std::vector<CompactCommand>& piece) {
            for (const CompactCommand& command : piece) splitter.Split(command);
            found.insert(found.end(), piece.begin(), piece.end());
        },
        memo);
    commands = WithChosenRepeats(oldData, newData, commands);
    RuleRecord out;
    if (measure) out.stats.shadow = options.stats->shadow;
    for (const CodedCommand& command : commands) out.literals += command.literal;
    CompactRecordStats* stats = measure ? &out.stats : nullptr;
    std::unique_ptr<CompactReferences> references(new CompactReferences);
    CompactReferencesInit(references.get());
    if (!options.references || !PrepareCompactReferences(oldData, newData, found, references.get())) {
        out.record = CodeRecord(oldData, newData, commands, nullptr, stats);
        out.plainSize = out.record.size();
        return out;
    }
    out.tables = true;
    out.record = CodeRecord(oldData, newData, commands, references.get(), stats);
    // A small file's tables may cost more than the references they move save.
    if (options.plainWhenSmaller && newData.size() <= kTryPlainUpTo) {
        CompactRecordStats plainStats;
        plainStats.shadow = out.stats.shadow;
        Bytes plain = CodeRecord(oldData, newData, commands, nullptr, measure ? &plainStats : nullptr);
        out.plainSize = plain.size();
        if (plain.size() <= out.record.size()) {
            out.record.swap(plain);
            out.stats = plainStats;
        }
    }
    return out;
}

// The operands the record's stream has absolute (COMPACT_FLAG_FILTERS bits): the calls and jumps of
// an added x86 program, and an x86-64 one's [rip + disp32] operands too. A changed program's are
// predicted by its references instead, which read the old file's bytes as they are.
uint32_t Filters(const Bytes& oldData, const Bytes& newData, CompactBranches branches)
{
    if (branches != CompactBranches::kAddedPrograms) return branches == CompactBranches::kAlways ? COMPACT_FLAG_FILTERS : 0;
    std::unique_ptr<ExecutableImage> image(new ExecutableImage);
    if (!oldData.empty() || !ReadExecutableImage(newData.data(), (uint32_t)newData.size(), image.get())) return 0;
    return image->addressWidth == 8 ? COMPACT_FLAG_FILTERS : COMPACT_FLAG_BRANCHES;
}

// Where the base relocations and the function table of two programs of one kind lie, for each that
// both have and that changed; false when there is none (or their places could not be told in a
// header).
bool SharedTables(const Bytes& oldData, const Bytes& newData, FileTables* oldTables, FileTables* newTables)
{
    *oldTables = FileTables();
    *newTables = FileTables();
    std::unique_ptr<ExecutableImage> oldImage(new ExecutableImage), newImage(new ExecutableImage);
    if (!ReadExecutableImage(oldData.data(), (uint32_t)oldData.size(), oldImage.get()) ||
        !ReadExecutableImage(newData.data(), (uint32_t)newData.size(), newImage.get()))
        return false;
    if (oldImage->format != newImage->format ||
        (newImage->format != EXECUTABLE_PE32 && newImage->format != EXECUTABLE_PE32_PLUS))
        return false;
    const uint32_t kinds[] = {TABLE_PE_BASE_RELOCATIONS, TABLE_PE_FUNCTIONS};
    const ExecutableImage* images[2] = {oldImage.get(), newImage.get()};
    bool shared = false;
    for (uint32_t kind = TABLE_RELOCATIONS; kind <= TABLE_FUNCTIONS; ++kind) {
        const RelocationTable* in[2] = {nullptr, nullptr};
        for (int f = 0; f < 2; ++f)
            for (uint32_t t = images[f]->tableCount; t-- > 0;)
                if (images[f]->tables[t].kind == kinds[kind]) in[f] = &images[f]->tables[t];
        if (in[0] == nullptr || in[1] == nullptr || in[0]->size == 0 || in[1]->size == 0) continue;
        // A table that did not change costs nothing as it is.
        if (in[0]->size == in[1]->size &&
            std::equal(oldData.begin() + in[0]->fileOffset, oldData.begin() + in[0]->fileOffset + in[0]->size,
                       newData.begin() + in[1]->fileOffset))
            continue;
        oldTables->offset[kind] = in[0]->fileOffset;
        oldTables->length[kind] = in[0]->size;
        newTables->offset[kind] = in[1]->fileOffset;
        newTables->length[kind] = in[1]->size;
        shared = true;
    }
    return shared && TableRangesFit(oldTables, (uint32_t)oldData.size()) &&
           TableRangesFit(newTables, (uint32_t)newData.size());
}

// Where the string tables of a new message catalog lie, and the old file's when it is one too (an
// added catalog has them in its new file alone); false when the new file is not a catalog.
bool CatalogTables(const Bytes& oldData, const Bytes& newData, FileTables* oldTables, FileTables* newTables)
{
    *oldTables = FileTables();
    *newTables = FileTables();
    if (!FindCatalogEntries(newData, &newTables->offset[TABLE_CATALOG], &newTables->length[TABLE_CATALOG]))
        return false;
    // An old file that is no catalog keeps no place (FindCatalogEntries sets none when it fails).
    FindCatalogEntries(oldData, &oldTables->offset[TABLE_CATALOG], &oldTables->length[TABLE_CATALOG]);
    return true;
}

// The header's flags for the kinds of table either file has placed.
uint8_t TableFlags(const FileTables& oldTables, const FileTables& newTables)
{
    uint8_t flags = 0;
    for (uint32_t kind = 0; kind < TABLE_KINDS; ++kind)
        if (oldTables.length[kind] != 0 || newTables.length[kind] != 0) flags |= TableFlagOfKind(kind);
    return flags;
}

// The header's places of the tables: for each flag, the old file's, then the new one's.
Bytes TablePlaces(uint8_t flags, const FileTables& oldTables, const FileTables& newTables)
{
    Bytes places;
    for (uint32_t group = 0; group < TABLE_FLAG_GROUPS; ++group) {
        if ((flags & TableGroupFlag(group)) == 0) continue;
        for (const FileTables* tables : {&oldTables, &newTables})
            for (uint32_t kind = TableGroupFirstKind(group); kind < TableGroupEndKind(group); ++kind) {
                PutU32(&places, tables->offset[kind]);
                PutU32(&places, tables->length[kind]);
            }
    }
    return places;
}

// The record whose commands make `newData`, the stream as the record holds it.
Bytes EncodeStream(const Bytes& oldData, const Bytes& newData, const CompactEncodeOptions& options)
{
    const CompactOldIndex index(oldData);
    const bool measure = options.stats != nullptr;
    // Without old bytes every rule finds the same: literals only.
    const bool mayTryRules = options.tryScanRules && !oldData.empty() && newData.size() <= kTryRulesUpTo;
    std::vector<CompactLongestMatch> memo(mayTryRules ? newData.size() : 0);
    RuleRecord best =
        EncodeWithRule(index, oldData, newData, options, kScanRules[0].rule, measure, mayTryRules ? &memo : nullptr);
    const uint64_t literals = best.literals;
    const bool tryRules = mayTryRules && literals * kScanRules[1].literalShare >= newData.size();
    if (!tryRules) {
        if (measure) *options.stats = best.stats;
        return std::move(best.record);
    }
    // The other rules are weighed by their records without reference tables, which take the most
    // time to prepare; the rule that comes out best gets its tables afterwards.
    CompactEncodeOptions withoutTables = options;
    withoutTables.references = false;
    const bool tables = best.tables;
    size_t bestPlain = best.plainSize != 0 ? best.plainSize : best.record.size(), bestRule = 0;
    const size_t rules = tables ? kRulesForImages : sizeof kScanRules / sizeof kScanRules[0];
    for (size_t i = 1; i < rules; ++i) {
        if (literals * kScanRules[i].literalShare < newData.size()) continue;
        RuleRecord other =
            EncodeWithRule(index, oldData, newData, withoutTables, kScanRules[i].rule, measure, &memo);
        if (other.record.size() < bestPlain) {
            bestPlain = other.record.size();
            bestRule = i;
        }
        if (other.record.size() < best.record.size()) best = std::move(other);
    }
    if (bestRule != 0 && tables) {
        // Its record without tables is among those weighed already.
        CompactEncodeOptions withTables = options;
        withTables.plainWhenSmaller = false;
        RuleRecord other =
            EncodeWithRule(index, oldData, newData, withTables, kScanRules[bestRule].rule, measure, &memo);
        if (other.record.size() < best.record.size()) best = std::move(other);
    }
    if (measure) *options.stats = best.stats;
    return std::move(best.record);
}

// A catalog whose string tables are shorter than this (128 entries) is also coded as it is.
constexpr uint32_t kSmallCatalog = 1024;

// The record of two programs or catalogs with their tables filtered, unless (kWhenSmaller) the one
// with the tables as they are comes out smaller. Base relocations alone are not worth the second
// try: nothing predicts them, and filtered they cost at most their places. References may predict a
// function table's entries already, and filtering it then costs the entries of the functions that
// changed size; a catalog's places may cost more than a catalog of a few dozen strings saves (in
// PostgreSQL's catalogs, from 28 entries on filtered came out smaller but twice).
Bytes EncodeWithFilteredTables(const Bytes& oldData, const Bytes& newData, const FileTables& oldTables,
                               const FileTables& newTables, const CompactEncodeOptions& options)
{
    Bytes oldStream = oldData, stream = newData;
    TableState scratch;
    ConvertTables(oldStream.data(), (uint32_t)oldStream.size(), 0, &oldTables, &scratch, TABLES_FILTERED, true);
    ConvertTables(stream.data(), (uint32_t)stream.size(), 0, &newTables, &scratch, TABLES_FILTERED, true);
    CompactRecordStats filteredStats;
    CompactEncodeOptions filteredOptions = options;
    if (options.stats != nullptr) {
        filteredStats.shadow = options.stats->shadow;
        filteredOptions.stats = &filteredStats;
    }
    Bytes record = EncodeStream(oldStream, stream, filteredOptions);
    const uint8_t flags = TableFlags(oldTables, newTables);
    record[DIFF_COMPACT_HEADER_SIZE - 1] |= flags;
    const Bytes places = TablePlaces(flags, oldTables, newTables);
    record.insert(record.begin() + DIFF_COMPACT_HEADER_SIZE, places.begin(), places.end());
    const bool smallCatalog = newTables.length[TABLE_CATALOG] != 0 && newTables.length[TABLE_CATALOG] < kSmallCatalog;
    if (options.tables == CompactTables::kWhenSmaller && (newTables.length[TABLE_FUNCTIONS] != 0 || smallCatalog)) {
        Bytes asTheyAre = EncodeStream(oldData, newData, options);
        if (asTheyAre.size() <= record.size()) return asTheyAre;
    }
    if (options.stats != nullptr) *options.stats = filteredStats;
    return record;
}

// Whether the record reads the old file's views at every bit offset. On PostgreSQL's bitcode it came
// out smaller on all but 2 of 938 files, by 31 % overall; those two were larger by 18 bytes
// together, so bitcode is not coded the plain way too.
bool ReadsShiftedOld(const Bytes& oldData, const Bytes& newData, CompactShiftedOld shiftedOld)
{
    if (shiftedOld == CompactShiftedOld::kNever || oldData.empty() || oldData.size() > kShiftedOldUpTo) return false;
    return shiftedOld == CompactShiftedOld::kAlways || (IsBitcode(oldData) && IsBitcode(newData));
}

}  // namespace

Bytes EncodeCompactRecord(const Bytes& oldData, const Bytes& newData, const CompactEncodeOptions& options)
{
    if (oldData.size() >= FILE_POSITION_LIMIT) throw std::length_error("old file of 2 GiB or more");
    // A gap counts one past the cold bytes left, which must stay within 32 bits.
    if (newData.size() >= 0xFFFFFFFFu) throw std::length_error("new file of 4 GiB or more");
    if (ReadsShiftedOld(oldData, newData, options.shiftedOld)) {
        // The views start with the old file itself: a program image there must not get reference
        // tables, which the decoder refuses beside the flag.
        CompactEncodeOptions alone = options;
        alone.references = false;
        Bytes record = EncodeStream(ShiftedOldViews(oldData), newData, alone);
        record[DIFF_COMPACT_HEADER_SIZE - 1] |= COMPACT_FLAG_SHIFTED_OLD;
        return record;
    }
    const uint32_t filters = Filters(oldData, newData, options.branches);
    FileTables oldTables, newTables;
    if (filters == 0 && options.tables != CompactTables::kNever &&
        (SharedTables(oldData, newData, &oldTables, &newTables) ||
         CatalogTables(oldData, newData, &oldTables, &newTables))) {
        return EncodeWithFilteredTables(oldData, newData, oldTables, newTables, options);
    }
    if (filters == 0) return EncodeStream(oldData, newData, options);
    Bytes stream = newData;
    ConvertBranches(stream.data(), (uint32_t)stream.size(), 0, filters, BRANCHES_ABSOLUTE, true);
    Bytes record = EncodeStream(oldData, stream, options);
    // The coded stream does not depend on the flags.
    record[DIFF_COMPACT_HEADER_SIZE - 1] |= (uint8_t)filters;
    return record;
}

}  // namespace zev
