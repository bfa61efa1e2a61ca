// The buffers of the apply path: a read-ahead source answers every read exactly as its parent
// would, a write-behind sink delivers every byte in order or reports the failure at its flush,
// and the progress filter lets through exactly the changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/progress_filter.h"
#include "support/read_ahead_source.h"
#include "support/write_behind_sink.h"

namespace {

const uint32_t kCrcError = 23;
const uint32_t kDiskFull = 112;

// A source over memory that counts the reads it is asked for and refuses any that touches the
// bytes from badFrom to badTo (a damaged stretch of a disk).
struct CountingSource {
    ByteSource source;
    ByteSource memory;
    uint32_t reads = 0;
    uint64_t bytes = 0;  // asked for, over all reads
    uint32_t badFrom = 0, badTo = 0;
};

int ReadCounting(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    CountingSource* c = (CountingSource*)source->context;
    ++c->reads;
    c->bytes += size;
    if (size != 0 && position < c->badTo && c->badFrom < position + size) {
        source->systemError = kCrcError;
        return 0;
    }
    return SourceRead(&c->memory, position, buffer, size);
}

void CountingSourceInit(CountingSource* c, const std::string& bytes)
{
    MemorySourceInit(&c->memory, bytes.data(), (uint32_t)bytes.size());
    c->source = {ReadCounting, c, (uint32_t)bytes.size(), 0};
}

std::string Pattern(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = (char)('A' + i % 23);
    return out;
}

struct Read {
    uint32_t position, size;
};

// Every read of the sequence, through the buffer, as the plain memory source answers it.
void ExpectSameAnswers(ReadAheadSource* readAhead, const std::string& bytes, const std::vector<Read>& reads)
{
    ByteSource model;
    MemorySourceInit(&model, bytes.data(), (uint32_t)bytes.size());
    for (const Read& r : reads) {
        std::string expected(r.size, '?'), got(r.size, '!');
        int modelRead = SourceRead(&model, r.position, &expected[0], r.size);
        EXPECT_EQ(SourceRead(&readAhead->source, r.position, &got[0], r.size), modelRead) << r.position << "+" << r.size;
        if (modelRead) EXPECT_EQ(got, expected) << r.position << "+" << r.size;
    }
}

}  // namespace

TEST(ReadAheadSource, AnswersEveryReadAsItsParentWould)
{
    const std::string bytes = Pattern(100);
    // Within a fill, across its edge, backwards a little and a lot, up to the very end, past the
    // end, empty reads anywhere, reads larger than the buffer, positions that wrap round.
    const std::vector<Read> reads = {{0, 4},   {4, 8},  {10, 8},  {9, 2},    {2, 3},    {50, 1},  {47, 6},
                                     {90, 10}, {96, 4}, {97, 4},  {100, 0},  {100, 1},  {500, 0}, {30, 40},
                                     {0, 100}, {0, 101}, {99, 1}, {0xFFFFFFF0u, 32},    {60, 9},  {61, 8}};
    for (uint32_t lookBehind : {0u, 4u, 100u}) {
        SCOPED_TRACE(lookBehind);
        CountingSource parent;
        CountingSourceInit(&parent, bytes);
        char buffer[16];
        ReadAheadSource readAhead;
        ReadAheadSourceInit(&readAhead, &parent.source, buffer, sizeof(buffer), lookBehind);
        EXPECT_EQ(readAhead.source.size, 100u);
        ExpectSameAnswers(&readAhead, bytes, reads);
    }
    // Without a buffer every read goes to the parent as asked.
    CountingSource parent;
    CountingSourceInit(&parent, bytes);
    ReadAheadSource direct;
    ReadAheadSourceInit(&direct, &parent.source, nullptr, 4096, 0);
    ExpectSameAnswers(&direct, bytes, reads);
    uint32_t nonEmpty = 0;
    for (const Read& r : reads) nonEmpty += r.size != 0;
    EXPECT_EQ(parent.reads, nonEmpty);
}

TEST(ReadAheadSource, AsksItsParentOnceForManySmallReads)
{
    struct Case {
        size_t sourceSize;
        uint32_t lookBehind;
        uint32_t maxParentReads;
    };
    // 1-byte reads from first to last: a buffer of 16 moves by 16 bytes a fill, or by 12 when it
    // keeps 4 behind; a source no larger than the buffer is read once.
    const Case cases[] = {{100, 0, 7}, {100, 4, 9}, {16, 4, 1}, {5, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceSize << " bytes, " << c.lookBehind << " behind");
        const std::string bytes = Pattern(c.sourceSize);
        CountingSource parent;
        CountingSourceInit(&parent, bytes);
        char buffer[16];
        ReadAheadSource readAhead;
        ReadAheadSourceInit(&readAhead, &parent.source, buffer, sizeof(buffer), c.lookBehind);
        std::string got;
        for (uint32_t i = 0; i < c.sourceSize; ++i) {
            char byte = 0;
            ASSERT_TRUE(SourceRead(&readAhead.source, i, &byte, 1));
            got += byte;
        }
        EXPECT_EQ(got, bytes);
        EXPECT_LE(parent.reads, c.maxParentReads);
    }
}

// Copies from all over a large old file (moved code) must not refill the whole buffer each time,
// while reading on from the end of what it holds still takes the whole buffer at once.
TEST(ReadAheadSource, JumpsFillLittleAndStreamsFillAll)
{
    const std::string bytes = Pattern(8u << 20);
    std::vector<char> buffer(1u << 20);
    CountingSource parent;
    CountingSourceInit(&parent, bytes);
    ReadAheadSource readAhead;
    ReadAheadSourceInit(&readAhead, &parent.source, buffer.data(), (uint32_t)buffer.size(), 256u << 10);
    std::vector<Read> reads;
    for (uint32_t i = 0; i < 200; ++i) reads.push_back({(i * 2654435761u) % (8u << 20) & ~15u, 16});
    // A large read after a jump goes to the parent as asked.
    reads.push_back({3u << 20, 64u << 10});
    ExpectSameAnswers(&readAhead, bytes, reads);
    // Whole-buffer fills would read 200 MiB; a read that happens to land just past the last fill
    // may still take a whole buffer.
    EXPECT_LE(parent.bytes, 20u << 20);

    CountingSource streamed;
    CountingSourceInit(&streamed, bytes);
    ReadAheadSourceInit(&readAhead, &streamed.source, buffer.data(), (uint32_t)buffer.size(), 256u << 10);
    for (uint32_t position = 0; position < bytes.size(); position += 4096) {
        char got[4096];
        ASSERT_TRUE(SourceRead(&readAhead.source, position, got, sizeof(got)));
        ASSERT_EQ(std::string(got, sizeof(got)), bytes.substr(position, sizeof(got)));
    }
    // The first fill is a jump; each later one reads on by a whole buffer less what it keeps.
    EXPECT_LE(streamed.reads, 12u);
}

TEST(ReadAheadSource, FailsOnlyReadsThatTouchADamagedStretch)
{
    const std::string bytes = Pattern(100);
    CountingSource parent;
    CountingSourceInit(&parent, bytes);
    parent.badFrom = 40;
    parent.badTo = 42;
    char buffer[16];
    ReadAheadSource readAhead;
    ReadAheadSourceInit(&readAhead, &parent.source, buffer, sizeof(buffer), 0);
    char got[8];
    // A fill from 30 would reach the damage; the read itself does not, so it succeeds.
    ASSERT_TRUE(SourceRead(&readAhead.source, 30, got, 8));
    EXPECT_EQ(std::string(got, 8), bytes.substr(30, 8));
    EXPECT_FALSE(SourceRead(&readAhead.source, 38, got, 4));
    EXPECT_EQ(readAhead.source.systemError, kCrcError);
    ASSERT_TRUE(SourceRead(&readAhead.source, 42, got, 8));
    EXPECT_EQ(std::string(got, 8), bytes.substr(42, 8));
}

namespace {

// A sink that keeps what it is given until a disk of `room` bytes is full.
struct DiskSink {
    ByteSink sink;
    std::string bytes;
    size_t room = SIZE_MAX;
    std::vector<uint32_t> writes;  // the size of every write it was asked for
};

int WriteToDisk(ByteSink* sink, const void* data, uint32_t size)
{
    DiskSink* d = (DiskSink*)sink->context;
    d->writes.push_back(size);
    if (size > d->room - d->bytes.size()) {
        sink->systemError = kDiskFull;
        return 0;
    }
    d->bytes.append((const char*)data, size);
    return 1;
}

void DiskSinkInit(DiskSink* d) { d->sink = {WriteToDisk, d, 0, 0}; }

}  // namespace

TEST(WriteBehindSink, DeliversEveryByteInOrderInLargeWrites)
{
    DiskSink disk;
    DiskSinkInit(&disk);
    char buffer[16];
    WriteBehindSink writeBehind;
    WriteBehindSinkInit(&writeBehind, &disk.sink, buffer, sizeof(buffer));
    const std::string pieces[] = {"abc", "defgh", "", "ijklmnop", "0123456789ABCDEFGHIJ", "xyz"};
    std::string all;
    for (const std::string& piece : pieces) {
        ASSERT_TRUE(SinkWrite(&writeBehind.sink, piece.data(), (uint32_t)piece.size()));
        all += piece;
    }
    // 16 held bytes went out when the 20-byte piece came, which went straight through.
    EXPECT_EQ(disk.writes, (std::vector<uint32_t>{16, 20}));
    EXPECT_EQ(writeBehind.sink.written, (uint32_t)all.size());
    ASSERT_TRUE(FlushWriteBehind(&writeBehind));
    ASSERT_TRUE(FlushWriteBehind(&writeBehind));  // nothing left: no write
    EXPECT_EQ(disk.bytes, all);
    EXPECT_EQ(disk.writes, (std::vector<uint32_t>{16, 20, 3}));

    DiskSink direct;
    DiskSinkInit(&direct);
    WriteBehindSink unbuffered;
    WriteBehindSinkInit(&unbuffered, &direct.sink, nullptr, 4096);
    ASSERT_TRUE(SinkWrite(&unbuffered.sink, "abc", 3));
    EXPECT_EQ(direct.bytes, "abc");
}

TEST(WriteBehindSink, AFullDiskFailsTheFlushAndEveryWriteAfterIt)
{
    struct Case {
        const char* what;
        size_t room;
        std::vector<std::string> pieces;
        size_t acceptedPieces;  // writes that succeed before the failure shows
    };
    const Case cases[] = {
        {"fails at the final flush", 20, {"0123456789", "0123456789", "012"}, 3},
        {"fails when the buffer fills", 5, {"0123456789", "0123456789", "012"}, 1},
        {"a piece larger than the buffer fails at once", 30, {"0123", "0123456789012345678901234567890"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskSink disk;
        DiskSinkInit(&disk);
        disk.room = c.room;
        char buffer[16];
        WriteBehindSink writeBehind;
        WriteBehindSinkInit(&writeBehind, &disk.sink, buffer, sizeof(buffer));
        size_t accepted = 0;
        for (const std::string& piece : c.pieces) {
            if (!SinkWrite(&writeBehind.sink, piece.data(), (uint32_t)piece.size())) break;
            ++accepted;
        }
        EXPECT_EQ(accepted, c.acceptedPieces);
        EXPECT_FALSE(FlushWriteBehind(&writeBehind));
        EXPECT_EQ(writeBehind.sink.systemError, kDiskFull);
        EXPECT_FALSE(SinkWrite(&writeBehind.sink, "x", 1));
        EXPECT_FALSE(FlushWriteBehind(&writeBehind));
    }
}

TEST(ProgressFilter, LetsThroughChangesAtMostEveryIntervalAndAlwaysTheFull)
{
    struct Report {
        uint32_t permille, nowMs;
        bool passes;
    };
    const uint32_t t = 0xFFFFFFF0u;  // the clock wraps in the middle
    const Report reports[] = {
        {0, t, true},           // the first after a reset
        {0, t + 60, false},     // no change
        {1, t + 10, false},     // a change too soon after the last one let through
        {2, t + 49, false},
        {3, t + 50, true},      // an interval later (across the wrap)
        {999, t + 60, false},
        {1000, t + 61, true},   // the full value however soon
        {1000, t + 200, false},
        {1500, t + 200, true},  // past the full value: a change, an interval later
        {1000, t + 201, true},
    };
    ProgressFilter filter;
    ResetProgressFilter(&filter);
    for (const Report& r : reports)
        EXPECT_EQ(PassProgress(&filter, r.permille, r.nowMs) != 0, r.passes) << r.permille << " at " << r.nowMs;
    // After a reset (a new file, its bar back at 0) the first value passes, whatever it is and when.
    ResetProgressFilter(&filter);
    EXPECT_TRUE(PassProgress(&filter, 1000, t + 202));
    EXPECT_FALSE(PassProgress(&filter, 1000, t + 500));
    ResetProgressFilter(&filter);
    EXPECT_TRUE(PassProgress(&filter, 7, t + 203));
}
