// Difference decoder: record layout, every operation, progress values, failures by source,
// cancel points and the one block buffer, on real files as the stub reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/lib/compact_encoder.h"
#include "package/diff_record.h"
#include "support/file_io.h"
#include "support/file_stream.h"
#include "support/heap_allocator.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;
using zev::DiffOp;

namespace {

// Progress values for a stated record size of 1: exactly consumed × 1000, which keeps the
// expected values readable as byte counts (and shows that they are not clamped).
std::vector<LPARAM> Consumed(std::initializer_list<int> counts)
{
    std::vector<LPARAM> out;
    for (int count : counts) out.push_back(LPARAM(count) * 1000);
    return out;
}

Bytes Cut(Bytes bytes, size_t count)
{
    bytes.resize(bytes.size() - count);
    return bytes;
}

// One row per behaviour: the record (block size 4, old file ABCDEFGHIJKL), how many bytes are cut
// off its end, and what comes out. Progress is given as consumed counts.
struct OpCase {
    const char* name;
    std::vector<DiffOp> ops;
    size_t cut;
    DWORD newAccess;
    ResultCode result;
    const char* output;
    std::vector<LPARAM> progress;
};

struct Outcome {
    ResultCode result;
    Bytes output;
    std::vector<LPARAM> progress;
    uint32_t written;    // what the sink counted
    DWORD systemError;   // of the stream that failed
};

// Decodes through the one dispatcher, as UpdateFile does.
ResultCode DecodeFromFiles(HANDLE package, HANDLE oldFile, HANDLE newFile, DWORD recordSize, HANDLE heap,
                           const ProgressCallbacks* progress, DWORD* systemError = nullptr, uint32_t* written = nullptr)
{
    ByteSource packageFile, old;
    FileSourceInit(&packageFile, package);
    ByteWindow record;
    WindowSourceInit(&record, &packageFile, PACKAGE_OFFSET, 0xFFFFFFFFu);
    FileSourceInit(&old, oldFile);
    ByteSink sink;
    FileSinkInit(&sink, newFile);
    BlockAllocator memory;
    HeapAllocatorInit(&memory, heap);
    DiffDecoder decoder = {&memory, 0, {}};
    ResultCode result = DecodeDiffRecord(&decoder, &record.source, 0, recordSize, &old, &sink, progress);
    if (systemError != nullptr) {
        *systemError = result == ERR_WRITE ? sink.systemError : result == ERR_OLD_READ ? old.systemError : 0;
    }
    if (written != nullptr) *written = sink.written;
    return result;
}

class DiffDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { InitAppState(&app); }
    void TearDown() override { DestroyAppState(&app); }

    // Decodes the record from a package file that ends where the record ends. newAccess lets a
    // test hand the decoder a new file it cannot write to.
    Outcome Decode(const Bytes& record, const std::string& oldText, DWORD recordSize,
                   DWORD newAccess = GENERIC_WRITE)
    {
        PackageFile package(folder / "package.bin", record);
        package.Open();
        WriteFileText(folder / "old.bin", oldText);
        ScopedHandle oldFile(OpenForRead((folder / "old.bin").c_str(), 0));
        std::string newPath = folder / "new.bin";
        ScopedHandle newFile(CreateFileA(newPath.c_str(), newAccess, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        EXPECT_TRUE(oldFile.IsValid() && newFile.IsValid());

        recorder.Clear();
        size_t busyBefore = BusyHeapBlocks(app.heap);
        Outcome out;
        out.result = DecodeFromFiles(package.handle(), oldFile.handle, newFile.handle, recordSize, app.heap,
                                     recorder.progress(), &out.systemError, &out.written);
        EXPECT_EQ(BusyHeapBlocks(app.heap), busyBefore) << "block buffer not released";
        oldFile.Close();
        newFile.Close();
        out.output = ReadFileBytes(newPath);
        out.progress = recorder.Values(EV_FILE_PROGRESS);
        EXPECT_EQ(recorder.events().size(), out.progress.size()) << "only progress is reported";
        EXPECT_EQ(out.written, out.output.size());
        return out;
    }

    void RunCases(const std::vector<OpCase>& cases)
    {
        for (const OpCase& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes record = Cut(zev::WriteDiffRecord(4, c.ops), c.cut);
            Outcome out = Decode(record, "ABCDEFGHIJKL", 1, c.newAccess);
            EXPECT_EQ(out.result, c.result);
            EXPECT_EQ(out.output, MakeBytes(c.output));
            EXPECT_EQ(out.progress, c.progress);
            // A write the platform refused says why beside ERR_WRITE.
            if (c.result == ERR_WRITE) EXPECT_EQ(out.systemError, (DWORD)ERROR_ACCESS_DENIED);
        }
    }

    TempFolder folder;
    AppState app;
    EventRecorder recorder;
};

TEST_F(DiffDecoderTest, WorkedExampleRebuildsFileWithExactProgress)
{
    const Bytes record = {0x5A, 0x45, 0x46, 0x20, 0x64, 0x00, 0x04, 0x00, 0x00, 0x00,  // "ZEF ", 100, B = 4
                          0x01, 0x00, 0x00, 0x00, 0x00,                                // copy block at 0
                          0x06, 0x02, 0x00, 0x00, 0x00, 0x78, 0x79,                    // literal range "xy"
                          0x01, 0x04, 0x00, 0x00, 0x00,                                // copy block at 4
                          0x00};
    ASSERT_EQ(record.size(), 28u);
    Outcome out = Decode(record, "ABCDEFGH", 28);
    EXPECT_EQ(out.result, RESULT_OK);
    EXPECT_EQ(out.output, MakeBytes("ABCDxyEFGH"));
    EXPECT_EQ(out.progress, (std::vector<LPARAM>{535, 785, 964, 1000}));

    // A stated size smaller than the record reports values above 1000.
    out = Decode(record, "ABCDEFGH", 20);
    EXPECT_EQ(out.progress, (std::vector<LPARAM>{750, 1100, 1350, 1400}));
}

TEST_F(DiffDecoderTest, HeaderAndEndOnlyMakesEmptyFile)
{
    struct Case { WORD version; DWORD recordSize; LPARAM progress; };
    const Case cases[] = {{100, 11, 1000}, {0, 11, 1000}, {100, 22, 500}, {100, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", size " << c.recordSize);
        Outcome out = Decode(zev::WriteDiffRecord(4, {zev::EndOp()}, c.version), "old", c.recordSize);
        EXPECT_EQ(out.result, RESULT_OK);
        EXPECT_TRUE(out.output.empty());
        EXPECT_EQ(out.progress, std::vector<LPARAM>{c.progress});
    }
}

TEST_F(DiffDecoderTest, BadHeadersAreRefusedBeforeAnythingIsAllocatedOrSent)
{
    auto raw = [](const char* text, size_t size) { return Bytes(text, text + size); };
    struct Case { const char* name; Bytes record; ResultCode result; };
    const Case cases[] = {
        {"magic cut short", raw("ZEF", 3), ERR_PACKAGE_READ},
        // Nothing follows the magic: refusing it must come before the version is read.
        {"wrong magic", raw("ZEFX", 4), ERR_BAD_DIFF},
        {"lower-case magic", zev::WriteDiffRecord(4, {zev::EndOp()}, 100, "zef "), ERR_BAD_DIFF},
        {"package magic", zev::WriteDiffRecord(4, {zev::EndOp()}, 100, "ZEV "), ERR_BAD_DIFF},
        {"version cut short", raw("ZEF d", 5), ERR_PACKAGE_READ},
        // Nothing follows the version: refusing it must come before the block size is read.
        {"version 101", raw("ZEF e\0", 6), ERR_DIFF_VERSION},
        {"version 65535", zev::WriteDiffRecord(4, {zev::EndOp()}, 0xFFFF), ERR_DIFF_VERSION},
        {"block size cut short", raw("ZEF d\0\4\0\0", 9), ERR_PACKAGE_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = Decode(c.record, "ABCDEFGH", 11);
        EXPECT_EQ(out.result, c.result);
        EXPECT_TRUE(out.progress.empty());
        EXPECT_TRUE(out.output.empty());
    }
}

TEST_F(DiffDecoderTest, EachOperationAppendsItsOutput)
{
    using namespace zev;
    const DiffOp end = EndOp();
    DiffOp unknown7, unknown255;
    unknown7.opcode = 7;
    unknown255.opcode = 255;
    RunCases({
        {"copy block", {CopyBlock(4), end}, 0, GENERIC_WRITE, RESULT_OK, "EFGH", Consumed({15, 16})},
        {"copy blocks, unaligned", {CopyBlocks(2, 2), end}, 0, GENERIC_WRITE, RESULT_OK, "CDEFGHIJ",
         Consumed({19, 20})},
        {"copy blocks, count 0", {CopyBlocks(8, 0), end}, 0, GENERIC_WRITE, RESULT_OK, "", Consumed({19, 20})},
        {"copy range", {CopyRange(9, 3), end}, 0, GENERIC_WRITE, RESULT_OK, "JKL", Consumed({19, 20})},
        {"copy range of 0 at the end", {CopyRange(12, 0), end}, 0, GENERIC_WRITE, RESULT_OK, "",
         Consumed({19, 20})},
        {"copies in any order, repeated", {CopyBlock(8), CopyBlock(0), CopyBlock(8), end}, 0, GENERIC_WRITE,
         RESULT_OK, "IJKLABCDIJKL", Consumed({15, 20, 25, 26})},
        {"literal block", {LiteralBlock(MakeBytes("wxyz")), end}, 0, GENERIC_WRITE, RESULT_OK, "wxyz",
         Consumed({15, 16})},
        {"literal blocks, one event each", {LiteralBlocks(2, MakeBytes("12345678")), end}, 0, GENERIC_WRITE,
         RESULT_OK, "12345678", Consumed({19, 23, 24})},
        {"literal blocks, count 0", {LiteralBlocks(0, {}), end}, 0, GENERIC_WRITE, RESULT_OK, "", Consumed({16})},
        {"literal range", {LiteralRange(MakeBytes("ab")), end}, 0, GENERIC_WRITE, RESULT_OK, "ab",
         Consumed({17, 18})},
        {"literal range of a whole block", {LiteralRange(MakeBytes("abcd")), end}, 0, GENERIC_WRITE, RESULT_OK,
         "abcd", Consumed({19, 20})},
        {"unknown opcodes passed over", {unknown7, unknown255, LiteralRange(MakeBytes("q")), end}, 0,
         GENERIC_WRITE, RESULT_OK, "q", Consumed({18, 19})},
    });
}

TEST_F(DiffDecoderTest, FailuresCarryTheCodeOfTheirSource)
{
    using namespace zev;
    const DiffOp end = EndOp();
    const DWORD readOnly = GENERIC_READ;
    RunCases({
        // Old file: a copy must lie wholly inside it, and positions are signed 32-bit.
        {"copy block past the end", {CopyBlock(10), end}, 0, GENERIC_WRITE, ERR_OLD_READ, "", Consumed({15})},
        {"copy block at 2^31", {CopyBlock(0x80000000u), end}, 0, GENERIC_WRITE, ERR_OLD_READ, "", Consumed({15})},
        {"copy blocks, count 0 at 2^31", {CopyBlocks(0x80000000u, 0), end}, 0, GENERIC_WRITE, ERR_OLD_READ, "",
         Consumed({19})},
        {"copy blocks running past the end", {LiteralBlock(MakeBytes("xxxx")), CopyBlocks(4, 3), end}, 0,
         GENERIC_WRITE, ERR_OLD_READ, "xxxxEFGHIJKL", Consumed({15, 24, 24})},
        {"copy range past the end", {CopyRange(10, 3), end}, 0, GENERIC_WRITE, ERR_OLD_READ, "", Consumed({19})},
        // Explicit lengths above the block size.
        {"copy range longer than a block", {CopyRange(0, 5), end}, 0, GENERIC_WRITE, ERR_BAD_DIFF, "",
         Consumed({19})},
        {"literal range longer than a block", {LiteralRange(MakeBytes("abcde")), end}, 0, GENERIC_WRITE,
         ERR_BAD_DIFF, "", Consumed({15})},
        // Package: the file ends inside the record; only what was read completely counts.
        {"no end opcode", {LiteralBlock(MakeBytes("wxyz"))}, 0, GENERIC_WRITE, ERR_PACKAGE_READ, "wxyz",
         Consumed({15, 15})},
        {"operand cut short", {CopyBlocks(0, 1), end}, 3, GENERIC_WRITE, ERR_PACKAGE_READ, "", Consumed({15})},
        {"literal block cut short", {LiteralRange(MakeBytes("ab")), LiteralBlock(MakeBytes("wxyz"))}, 1,
         GENERIC_WRITE, ERR_PACKAGE_READ, "ab", Consumed({17, 18})},
        {"literal blocks cut in the second", {LiteralBlocks(2, MakeBytes("12345678"))}, 2, GENERIC_WRITE,
         ERR_PACKAGE_READ, "1234", Consumed({19, 19})},
        {"literal range cut short", {LiteralRange(MakeBytes("abc"))}, 1, GENERIC_WRITE, ERR_PACKAGE_READ, "",
         Consumed({15})},
        // New file.
        {"write of a literal", {LiteralBlock(MakeBytes("wxyz")), end}, 0, readOnly, ERR_WRITE, "", Consumed({15})},
        {"write of a copy", {CopyBlock(0), end}, 0, readOnly, ERR_WRITE, "", Consumed({15})},
        {"write inside copy blocks", {CopyBlocks(0, 2), end}, 0, readOnly, ERR_WRITE, "", Consumed({19, 19})},
    });
}

TEST_F(DiffDecoderTest, ZeroBlockSizeMovesNothingAndEndsPromptly)
{
    using namespace zev;
    // Counts that would mean four billion empty passes each.
    Bytes record = WriteDiffRecord(0, {CopyBlock(0), CopyBlocks(0, 0xFFFFFFFFu), LiteralBlock({}),
                                       LiteralBlocks(0xFFFFFFFFu, {}), CopyRange(3, 0), LiteralRange({}), EndOp()});
    Outcome out = Decode(record, "ABCDEFGH", DWORD(record.size()));
    EXPECT_EQ(out.result, RESULT_OK);
    EXPECT_TRUE(out.output.empty());
    EXPECT_EQ(out.progress.back(), 1000);

    out = Decode(WriteDiffRecord(0, {LiteralRange(MakeBytes("a")), EndOp()}), "ABCDEFGH", 1);
    EXPECT_EQ(out.result, ERR_BAD_DIFF);
    EXPECT_TRUE(out.output.empty());
}

TEST_F(DiffDecoderTest, CancelIsHonouredAtEachPollingPoint)
{
    using namespace zev;
    const Bytes twoBlocks = WriteDiffRecord(4, {LiteralBlock(MakeBytes("wxyz")), LiteralBlock(MakeBytes("abcd")),
                                                EndOp()});
    // Already requested: nothing is read past the header.
    recorder.SetCancel(1);
    Outcome out = Decode(twoBlocks, "", 1);
    EXPECT_EQ(out.result, RESULT_CANCELLED);
    EXPECT_TRUE(out.output.empty());
    EXPECT_EQ(out.progress, Consumed({10}));

    // Requested while the first operation's progress is shown: seen after that operation.
    recorder.SetCancel(0);
    recorder.CancelOn(EV_FILE_PROGRESS, 1);
    out = Decode(twoBlocks, "", 1);
    EXPECT_EQ(out.result, RESULT_CANCELLED);
    EXPECT_EQ(out.output, MakeBytes("wxyz"));
    EXPECT_EQ(out.progress, Consumed({15, 15}));

    // Inside a literal run: seen before the next block.
    recorder.SetCancel(0);
    out = Decode(WriteDiffRecord(4, {LiteralBlocks(3, MakeBytes("123456789abc")), EndOp()}), "", 1);
    EXPECT_EQ(out.result, RESULT_CANCELLED);
    EXPECT_EQ(out.output, MakeBytes("1234"));
    EXPECT_EQ(out.progress, Consumed({19, 19}));
}

// The decoder writes into a pipe on a thread of its own. A pipe write waits while the pipe is
// full, so when the test has read the first block and requests the cancel, the decoder is at most a
// pipe's capacity ahead, far from the end of the run.
struct PipeRun {
    HANDLE package;
    HANDLE oldFile;
    HANDLE pipeWrite;
    HANDLE heap;
    EventRecorder* recorder;
    ResultCode result;
    std::vector<LPARAM> progress;
};

DWORD WINAPI DecodeIntoPipe(LPVOID argument)
{
    PipeRun* run = (PipeRun*)argument;
    run->result = DecodeFromFiles(run->package, run->oldFile, run->pipeWrite, 1, run->heap, run->recorder->progress());
    run->progress = run->recorder->Values(EV_FILE_PROGRESS);
    CloseHandle(run->pipeWrite);
    return 0;
}

TEST_F(DiffDecoderTest, CancelDuringLongCopyBlocksRunStopsBeforeNextBlock)
{
    const DWORD blockSize = 16, blocks = 65536;
    Bytes old(blockSize * blocks);
    for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 13 + i / 251);
    WriteFileBytes(folder / "old.bin", old);
    PackageFile package(folder / "package.bin", zev::WriteDiffRecord(blockSize, {zev::CopyBlocks(0, blocks), zev::EndOp()}));
    ScopedHandle oldFile(OpenForRead((folder / "old.bin").c_str(), 0));
    HANDLE pipeRead, pipeWrite;
    ASSERT_TRUE(CreatePipe(&pipeRead, &pipeWrite, nullptr, blockSize));
    ScopedHandle reader(pipeRead);
    package.Open();
    PipeRun run = {package.handle(), oldFile.handle, pipeWrite, app.heap, &recorder, 0, {}};
    HANDLE thread = CreateThread(nullptr, 0, DecodeIntoPipe, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);

    Bytes received;
    uint8_t buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipeRead, buffer, received.empty() ? blockSize : sizeof(buffer), &got, nullptr) && got > 0) {
        if (received.empty()) recorder.SetCancel(1);
        received.insert(received.end(), buffer, buffer + got);
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    EXPECT_EQ(run.result, RESULT_CANCELLED);
    EXPECT_LT(received.size(), old.size() / 2);
    EXPECT_EQ(received.size() % blockSize, 0u);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), old.begin()));
    // That operation's event, then the final one, both after its 19 bytes.
    EXPECT_EQ(run.progress, Consumed({19, 19}));
}

TEST_F(DiffDecoderTest, FailedBufferAllocationIsReportedWithoutEvents)
{
    HANDLE smallHeap = HeapCreate(0, 0x10000, 0x10000);  // fixed size: a large block cannot fit
    ASSERT_NE(smallHeap, nullptr);
    HANDLE heap = app.heap;
    app.heap = smallHeap;
    // The buffer is capped at what the old file or the package could fill, so the old file is
    // made larger than the heap.
    Outcome out = Decode(zev::WriteDiffRecord(0x100000, {zev::EndOp()}), std::string(0x20000, 'o'), 11);
    app.heap = heap;
    HeapDestroy(smallHeap);
    EXPECT_EQ(out.result, ERR_PACKAGE_READ);
    EXPECT_TRUE(out.progress.empty());
}

// Every version above the classic ones that no decoder reads is refused before anything else, the
// retired compact versions among them.
TEST_F(DiffDecoderTest, VersionsNoDecoderReadsAreRefused)
{
    const unsigned versions[] = {101, 102, 199, 200, 201, 203, DIFF_COMPACT_VERSION - 1, DIFF_COMPACT_VERSION + 1, 300,
                                 0x8000 | DIFF_COMPACT_VERSION, 0xFFFF};
    for (unsigned version : versions) {
        Outcome out = Decode(zev::WriteDiffRecord(4, {zev::EndOp()}, version), "ABCDEFGH", 11);
        EXPECT_EQ(out.result, ERR_DIFF_VERSION) << version;
        EXPECT_TRUE(out.progress.empty());
    }
}

// The compact version goes to its own decoder, through the same dispatcher and the same files.
TEST_F(DiffDecoderTest, CompactVersionIsDecodedByItsDecoder)
{
    std::string oldText(100000, 'o');
    uint32_t state = 12345;
    for (char& c : oldText) c = char((state = state * 1103515245u + 12345u) >> 24);
    std::string newText = oldText.substr(5000) + "tail" + oldText.substr(0, 3000);
    const Bytes record = zev::EncodeCompactRecord(MakeBytes(oldText), MakeBytes(newText));
    ASSERT_EQ(record[4] | record[5] << 8, int(DIFF_COMPACT_VERSION));
    Outcome out = Decode(record, oldText, DWORD(record.size()));
    EXPECT_EQ(out.result, RESULT_OK);
    EXPECT_EQ(out.output, MakeBytes(newText));
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back(), 1000);

    // Against an old file too short for its matches, it stops where the first one reaches past it.
    out = Decode(record, oldText.substr(0, 60000), DWORD(record.size()));
    EXPECT_EQ(out.result, ERR_OLD_READ);
    EXPECT_LT(out.output.size(), newText.size());
}

}  // namespace
