// Hostile packages and difference records. Thousands of generated, cut and mutated inputs go
// through the reader and the decoder the way the worker uses them, most of them resealed so that
// they pass the digest check. Each must end with a code of its step, within a time bound, without
// allocating more than the input can justify, and without touching any file but the new file the
// decoder was handed. Decoding is also compared with a small model of the classic record format, so
// a record that decodes "successfully" to the wrong bytes is caught too. Compact records, whose
// coding no small model spells out, must read nothing outside the record, write no more than their
// header's new size (all of it on success), hold no more than a fixed amount of memory, and give
// back exactly the encoder's input when they reach the decoder unchanged.
//
// The random part uses a fixed seed; ZEV_FUZZ_ITERATIONS sets how many random cases run
// (ZEV_FUZZ_SEED picks another seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/package_reading.h"
#include "app/version_search.h"
#include "authoring/lib/compact_encoder.h"
#include "package/diff_record.h"
#include "package/package_digest.h"
#include "support/file_io.h"
#include "support/file_stream.h"
#include "support/heap_allocator.h"
#include "support/path_text.h"
#include "support/ptr_list.h"
#include "tests/helpers/little_endian.h"
#include "tests/helpers/message_catalog.h"
#include "tests/helpers/program_image.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;
using zev::DiffOp;
using zev::PackageDefinition;
using zev::PutU16;
using zev::PutU32;
using zev::PutU32At;
using zev::PutU8;

namespace {

// Far above what any case needs (a few milliseconds); only a loop that never ends reaches it.
const DWORD kCaseTimeoutMs = 20000;
const size_t kDefaultRandomCases = 1500;
const size_t kMaxDecodesPerPackage = 4;
const size_t kMaxReportedFailures = 25;
const int kSeedCount = 5;
// The compact decoder's model and buffers (one block of about 8.0 MiB) do not grow with the files or
// the record.
const SIZE_T kCompactDecoderHeap = 8u << 20;

// The old file every update entry of a package case is decoded against.
Bytes OldData() { return MakeBytes("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?"); }


Bytes Sealed(const Bytes& body)
{
    Bytes package(body);
    package.resize(body.size() + PACKAGE_DIGEST_SIZE);
    zev::ResealPackage(package);
    return package;
}

Bytes BodyOf(const Bytes& package) { return Bytes(package.begin(), package.end() - PACKAGE_DIGEST_SIZE); }

struct CompactSource {
    Bytes oldData;
    Bytes newData;
};

// The compact records the inputs were made with (as many as a long run needs to meet them again),
// and the files each was encoded from.
std::map<Bytes, CompactSource>& KnownCompactRecords()
{
    static std::map<Bytes, CompactSource> known;
    return known;
}

Bytes CompactRecord(const Bytes& oldData, const Bytes& newData,
                    zev::CompactBranches branches = zev::CompactBranches::kAddedPrograms,
                    zev::CompactTables tables = zev::CompactTables::kWhenSmaller)
{
    zev::CompactEncodeOptions options;
    options.threads = 1;
    options.branches = branches;
    options.tables = tables;
    Bytes record = zev::EncodeCompactRecord(oldData, newData, options);
    if (KnownCompactRecords().size() < 20000) KnownCompactRecords()[record] = {oldData, newData};
    return record;
}

bool IsCompactRecord(const Bytes& tail)
{
    return tail.size() >= DIFF_MAGIC_SIZE + 2 && memcmp(tail.data(), DIFF_MAGIC, DIFF_MAGIC_SIZE) == 0 &&
           (tail[4] | tail[5] << 8) == int(DIFF_COMPACT_VERSION);
}

// A package source that notes every read reaching outside [low, high).
struct WatchedSource {
    ByteSource source;
    ByteSource* parent;
    uint32_t low, high;
    bool outside;
};

int ReadWatched(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    WatchedSource* watched = (WatchedSource*)source->context;
    if (size > 0 && (position < watched->low || position > watched->high || size > watched->high - position))
        watched->outside = true;
    return SourceRead(watched->parent, position, buffer, size);
}

void WatchedSourceInit(WatchedSource* watched, ByteSource* parent, uint32_t low, uint32_t size)
{
    watched->source = {ReadWatched, watched, parent->size, 0};
    watched->parent = parent;
    watched->low = low;
    watched->high = size > 0xFFFFFFFFu - low ? 0xFFFFFFFFu : low + size;
    watched->outside = false;
}

// ---- The record format, modelled ---------------------------------------------------------------

// What decoding should give: the result, the bytes written, and the record bytes consumed (-1
// when the header was refused, so no progress is sent at all).
struct ModelOutcome {
    ResultCode result = RESULT_OK;
    Bytes output;
    int64_t consumed = -1;
};

// tail: everything in the package file from the record's first byte to the file's end.
ModelOutcome ModelDecode(const Bytes& tail, const Bytes& old)
{
    ModelOutcome out;
    size_t at = 0;
    auto take = [&](size_t count, const uint8_t** bytes) {
        if (count > tail.size() - at) return false;
        *bytes = tail.data() + at;
        at += count;
        return true;
    };
    auto u32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    const uint8_t* p;
    if (!take(4, &p)) return out.result = ERR_PACKAGE_READ, out;
    if (memcmp(p, DIFF_MAGIC, 4) != 0) return out.result = ERR_BAD_DIFF, out;
    if (!take(2, &p)) return out.result = ERR_PACKAGE_READ, out;
    if ((p[0] | p[1] << 8) > int(DIFF_MAX_VERSION)) return out.result = ERR_DIFF_VERSION, out;
    if (!take(4, &p)) return out.result = ERR_PACKAGE_READ, out;
    const uint32_t block = u32(p);
    out.consumed = DIFF_HEADER_SIZE;

    auto operand = [&](uint32_t* value) {
        if (!take(4, &p)) return false;
        *value = u32(p);
        out.consumed += 4;
        return true;
    };
    // Positions of 2^31 and more cannot be set; a read of 0 bytes succeeds anywhere.
    auto copyOld = [&](uint64_t offset, uint32_t length) {
        if (offset > 0x7FFFFFFFu) return false;
        if (length == 0) return true;
        if (offset + length > old.size()) return false;
        out.output.insert(out.output.end(), old.begin() + offset, old.begin() + offset + length);
        return true;
    };
    auto literal = [&](uint32_t length) {
        if (!take(length, &p)) return false;
        out.consumed += length;
        out.output.insert(out.output.end(), p, p + length);
        return true;
    };
    for (;;) {
        if (!take(1, &p)) return out.result = ERR_PACKAGE_READ, out;
        out.consumed += 1;
        uint32_t offset, count, length;
        switch (*p) {
        case OP_END: return out;
        case OP_COPY_BLOCK:
            if (!operand(&offset)) return out.result = ERR_PACKAGE_READ, out;
            if (!copyOld(offset, block)) return out.result = ERR_OLD_READ, out;
            break;
        case OP_COPY_BLOCKS:
            if (!operand(&offset) || !operand(&count)) return out.result = ERR_PACKAGE_READ, out;
            if (offset > 0x7FFFFFFFu) return out.result = ERR_OLD_READ, out;
            for (uint64_t i = 0; i < count && block != 0; ++i)
                if (!copyOld(offset + i * block, block)) return out.result = ERR_OLD_READ, out;
            break;
        case OP_COPY_RANGE:
            if (!operand(&offset) || !operand(&length)) return out.result = ERR_PACKAGE_READ, out;
            if (length > block) return out.result = ERR_BAD_DIFF, out;
            if (!copyOld(offset, length)) return out.result = ERR_OLD_READ, out;
            break;
        case OP_LITERAL_BLOCK:
            if (!literal(block)) return out.result = ERR_PACKAGE_READ, out;
            break;
        case OP_LITERAL_BLOCKS:
            if (!operand(&count)) return out.result = ERR_PACKAGE_READ, out;
            for (uint64_t i = 0; i < count && block != 0; ++i)
                if (!literal(block)) return out.result = ERR_PACKAGE_READ, out;
            break;
        case OP_LITERAL_RANGE:
            if (!operand(&length)) return out.result = ERR_PACKAGE_READ, out;
            if (length > block) return out.result = ERR_BAD_DIFF, out;
            if (!literal(length)) return out.result = ERR_PACKAGE_READ, out;
            break;
        default: break;
        }
    }
}

LPARAM ExpectedProgress(int64_t consumed, DWORD size)
{
    if (size == 0) return 0;
    double value = double(uint32_t(consumed)) / double(size) * 1000.0;
    return value >= 2147483647.0 ? 0x7FFFFFFF : LPARAM(value);
}

// ---- The event sink: stands in for the progress dialog and watches the heap ------------------

struct Job {
    AppState app;
    BlockAllocator memory;  // the job's private heap, as the worker's
    EventSink sink;
    ProgressCallbacks callbacks;
    size_t events = 0;
    std::vector<LPARAM> progress;
    size_t cancelAtEvent = 0;  // 0: never
    // While a record is decoded: the heap's busy bytes may not grow past baseline + bound.
    bool watchHeap = false;
    SIZE_T baseline = 0, bound = 0, peak = 0;
    std::vector<std::string> failures;

    void Fail(const std::string& text) { failures.push_back(text); }
};

void Receive(Job* job, UINT code, LPARAM value)
{
    ++job->events;
    if (code == EV_FILE_PROGRESS) job->progress.push_back(value);
    if (job->watchHeap) {
        SIZE_T busy = BusyHeapBytes(job->app.heap);
        SIZE_T grown = busy > job->baseline ? busy - job->baseline : 0;
        if (grown > job->peak) job->peak = grown;
    }
    if (job->cancelAtEvent != 0 && job->events == job->cancelAtEvent) SetCancelRequested(&job->app, 1);
}

void SendToJob(void* context, EventCode code, intptr_t argument) { Receive((Job*)context, code, (LPARAM)argument); }
void ReportToJob(void* context, uint32_t permille) { Receive((Job*)context, EV_FILE_PROGRESS, (LPARAM)permille); }
int IsJobCancelled(void* context) { return IsCancelRequested(&((Job*)context)->app); }

void SetUpJob(Job* job)
{
    InitAppState(&job->app);
    HeapAllocatorInit(&job->memory, job->app.heap);
    job->sink = {SendToJob, SendToJob, job};
    job->callbacks = {ReportToJob, IsJobCancelled, job};
}

// Bounds every case: a thread of its own watches the clock while the cases run on the test's
// thread (so that the sink gets its events as plain calls). A case that runs past the bound cannot
// be stopped safely, so the watchdog names it and ends the process, which fails the test.
class Watchdog {
public:
    Watchdog()
    {
        InitializeCriticalSection(&lock_);
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~Watchdog()
    {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
        DeleteCriticalSection(&lock_);
    }
    void Start(const std::string& label)
    {
        EnterCriticalSection(&lock_);
        label_ = label;
        started_ = GetTickCount();
        running_ = true;
        LeaveCriticalSection(&lock_);
    }
    void Stop()
    {
        EnterCriticalSection(&lock_);
        running_ = false;
        LeaveCriticalSection(&lock_);
    }

private:
    static DWORD WINAPI Run(void* argument)
    {
        Watchdog* self = static_cast<Watchdog*>(argument);
        while (WaitForSingleObject(self->stop_, 100) == WAIT_TIMEOUT) {
            EnterCriticalSection(&self->lock_);
            if (self->running_ && GetTickCount() - self->started_ > kCaseTimeoutMs) {
                fprintf(stderr, "HANG: %s did not end within %lu ms\n", self->label_.c_str(), kCaseTimeoutMs);
                fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
            LeaveCriticalSection(&self->lock_);
        }
        return 0;
    }

    CRITICAL_SECTION lock_;
    HANDLE stop_, thread_;
    std::string label_;
    DWORD started_ = 0;
    bool running_ = false;
};

std::string Hex(ResultCode code)
{
    char text[16];
    wsprintfA(text, "0x%X", code);
    return text;
}

bool IsOneOf(ResultCode code, std::initializer_list<ResultCode> allowed)
{
    for (ResultCode a : allowed)
        if (code == a) return true;
    return false;
}

bool Terminated(const char* text, size_t within) { return memchr(text, 0, within) != nullptr; }

// ---- The harness -------------------------------------------------------------------------------

class FuzzHarness {
public:
    FuzzHarness()
    {
        work_ = folder_ / "work\\";
        CreateDirectoryA(work_.c_str(), nullptr);
        installed_ = folder_ / "installed\\";
        CreateDirectoryA(installed_.c_str(), nullptr);
        package_ = OpenWorkFile(folder_ / "package.bin");
        Bytes stub(PACKAGE_OFFSET, 0);
        WriteExact(package_, stub.data(), DWORD(stub.size()));
        record_ = OpenWorkFile(folder_ / "record.bin");
        // The decoder's two files stay open across cases and are emptied or refilled for each.
        old_ = OpenWorkFile(work_ + "old.bin");
        new_ = OpenWorkFile(work_ + "new.bin");
    }
    ~FuzzHarness()
    {
        for (HANDLE file : {package_, record_, old_, new_}) CloseHandle(file);
    }

    size_t cases() const { return cases_; }
    const std::vector<std::string>& failures() const { return failures_; }
    bool stopped() const { return failures_.size() >= kMaxReportedFailures; }

    // The worker's reading sequence over one package, then each update entry's record decoded
    // against OldData() as UpdateFile would.
    void RunPackage(const Bytes& package, const std::string& label, size_t cancelAtEvent = 0)
    {
        if (stopped()) return;
        ReplaceContents(package_, PACKAGE_OFFSET, package);
        SetOld(OldData());
        RunCase(label, cancelAtEvent, [&](Job* job) { ReadAndDecode(job, package); });
    }

    // One record decoded on its own from the start of a file that holds only the record.
    void RunRecord(const Bytes& record, const Bytes& old, DWORD statedSize, const std::string& label,
                   size_t cancelAtEvent = 0)
    {
        if (stopped()) return;
        ReplaceContents(record_, 0, record);
        SetOld(old);
        RunCase(label, cancelAtEvent, [&](Job* job) {
            ByteSource source;
            FileSourceInit(&source, record_);
            Decode(job, &source, 0, record, statedSize);
        });
    }

    // Nothing but the two decoder files and the package files exists: no path was ever written.
    void CheckNothingElseWritten()
    {
        std::set<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((work_ + "*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0) names.insert(data.cFileName);
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        EXPECT_EQ(names, (std::set<std::string>{"new.bin", "old.bin"}));
    }

private:
    static HANDLE OpenWorkFile(const std::string& path)
    {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    }

    static void ReplaceContents(HANDLE file, DWORD at, const Bytes& bytes)
    {
        SeekTo(file, at);
        WriteExact(file, bytes.data(), DWORD(bytes.size()));
        SetEndOfFile(file);
    }

    static Bytes ContentsOf(HANDLE file)
    {
        Bytes bytes(GetFileSize(file, nullptr));
        SeekTo(file, 0);
        if (!bytes.empty()) ReadExact(file, bytes.data(), DWORD(bytes.size()));
        return bytes;
    }

    void SetOld(const Bytes& old)
    {
        if (oldSet_ && old == oldData_) return;
        ReplaceContents(old_, 0, old);
        oldData_ = old;
        oldSet_ = true;
    }

    void RunCase(const std::string& label, size_t cancelAtEvent, const std::function<void(Job*)>& work)
    {
        ++cases_;
        Job job;
        job.cancelAtEvent = cancelAtEvent;
        SetUpJob(&job);
        watchdog_.Start(label);
        work(&job);
        watchdog_.Stop();
        DestroyAppState(&job.app);
        for (const std::string& failure : job.failures)
            if (failures_.size() < kMaxReportedFailures) failures_.push_back(label + ": " + failure);
    }

    void ReadAndDecode(Job* job, const Bytes& package)
    {
        AppState* app = &job->app;
        PtrList* lists[TABLE_COUNT];
        for (PtrList*& list : lists) list = PtrListCreate(PTR_LIST_STEP);
        PackageHeader header;
        ZeroMemory(&header, sizeof(header));
        ByteSource file;
        FileSourceInit(&file, package_);
        ByteWindow window;
        WindowSourceInit(&window, &file, PACKAGE_OFFSET, 0xFFFFFFFFu);
        ReadPackage(job, &file, &window.source, &header, lists);
        CheckReadState(job, package, &header, lists);

        int count = PtrListCount(lists[0]);
        for (int i = 0; i < count && size_t(i) < kMaxDecodesPerPackage && !IsCancelRequested(app); ++i)
            DecodeEntry(job, &window.source, package, (const FileEntry*)PtrListGet(lists[0], i), oldData_);
        // Added files stored as records, decoded against an empty old file as AddFile does.
        const Bytes noOldFile;
        count = PtrListCount(lists[TABLE_ADD]);
        for (int i = 0; i < count && size_t(i) < kMaxDecodesPerPackage && !IsCancelRequested(app); ++i) {
            const FileEntry* entry = (const FileEntry*)PtrListGet(lists[TABLE_ADD], i);
            if (entry->storage == ADD_STORAGE_RECORD) DecodeEntry(job, &window.source, package, entry, noOldFile);
            if (entry->storage == ADD_STORAGE_BASE_RECORD) DecodeEntry(job, &window.source, package, entry, oldData_);
        }

        for (PtrList* list : lists) {
            for (int i = 0; i < PtrListCount(list); ++i) HeapFree(app->heap, 0, PtrListGet(list, i));
            PtrListDestroy(list);
        }
        if (header.documentBefore != nullptr) HeapFree(app->heap, 0, header.documentBefore);
        if (header.documentAfter != nullptr) HeapFree(app->heap, 0, header.documentAfter);
        if (BusyHeapBytes(app->heap) != 0) job->Fail("heap blocks left behind after everything was freed");
    }

    // The worker's reading sequence: digest, header, the blocks that the folder resolution and
    // the running check are handed, launch block, tables.
    void ReadPackage(Job* job, ByteSource* file, ByteSource* package, PackageHeader* header, PtrList** lists)
    {
        AppState* app = &job->app;
        const bool cancelling = job->cancelAtEvent != 0;
        auto step = [&](const char* name, ResultCode result, std::initializer_list<ResultCode> allowed) {
            if (IsOneOf(result, allowed) || (cancelling && result == RESULT_CANCELLED)) return result == RESULT_OK;
            job->Fail(std::string(name) + " returned " + Hex(result));
            return false;
        };
        SendEvent(&job->sink, EV_CHECKING_INTEGRITY, 0);
        if (!step("integrity check", CheckPackageIntegrity(package, file->size - PACKAGE_OFFSET, &job->callbacks),
                  {RESULT_OK, ERR_PACKAGE_READ, ERR_TAMPERED}))
            return;
        PackageCursor cursor = {package, 0};
        if (!step("header", ReadPackageHeader(&cursor, app, header),
                  {RESULT_OK, ERR_PACKAGE_READ, ERR_NOT_PACKAGE, ERR_PACKAGE_VERSION}))
            return;
        FolderSourceBlock folder;
        if (!step("folder source", DecodeFolderSource(&cursor, &folder), {RESULT_OK, ERR_PACKAGE_READ})) return;
        if (header->formatVersion >= PACKAGE_LAUNCH_VERSION) {
            RunCheckBlock check;
            if (!step("running check", DecodeRunCheck(&cursor, &check), {RESULT_OK, ERR_PACKAGE_READ})) return;
            ResultCode launch = ReadLaunchBlock(&cursor, app, &job->memory, header);
            if (!step("launch block", launch, {RESULT_OK, ERR_PACKAGE_READ})) return;
        }
        if (header->formatVersion != PACKAGE_MULTI_VERSION) {
            step("tables", ReadEntryTables(&cursor, app, &job->memory, header, lists),
                 {RESULT_OK, ERR_PACKAGE_READ, ERR_BAD_DIFF});
            return;
        }
        // Against an empty folder every section is read and judged, up to the new version's (a
        // section without a file to check matches at once).
        UpdateContext update = {{installed_.c_str(), nullptr}, app->oldVersion, app->journal, nullptr, &job->sink,
                                &job->callbacks, &job->memory, 0, {}, nullptr};
        VersionSearch search = {&cursor, app, &job->memory, header, lists, &update};
        step("version search", FindInstalledVersion(&search),
             {RESULT_OK, ERR_PACKAGE_READ, ERR_BAD_DIFF, ERR_NO_OLD_VERSION});
    }

    // Whatever the reader stopped at: every text terminated within its buffer, and the heap holds
    // no more than the package can account for (one 292-byte entry per smallest possible entry
    // on disk, the documents with their terminators).
    void CheckReadState(Job* job, const Bytes& package, const PackageHeader* header, PtrList** lists)
    {
        AppState* app = &job->app;
        for (const char* text : {app->title, app->oldVersion, app->newVersion, app->copyright, app->launchProgram})
            if (!Terminated(text, PACKAGE_STRING_MAX + 1)) job->Fail("a header text is not terminated");
        for (int l = 0; l < TABLE_COUNT; ++l)
            for (int i = 0; i < PtrListCount(lists[l]); ++i)
            {
                const char* name = ((const FileEntry*)PtrListGet(lists[l], i))->name;
                if (!Terminated(name, PACKAGE_STRING_MAX + 1)) job->Fail("an entry name is not terminated");
                else if (!IsNameInsideFolder(name))
                    job->Fail(std::string("an entry name leads out of the folder: ") + name);
            }
        const size_t smallestEntry = 1 + FINGERPRINT_SIZE;  // a delete entry with an empty name
        const SIZE_T bound = (package.size() / smallestEntry + 1) * sizeof(FileEntry) + package.size() + 2;
        SIZE_T busy = BusyHeapBytes(app->heap);
        if (busy > bound)
            job->Fail("reader holds " + std::to_string(busy) + " heap bytes for a package of " +
                      std::to_string(package.size()));
        for (const char* document : {header->documentBefore, header->documentAfter})
            if (document != nullptr && HeapSize(app->heap, 0, document) > package.size() + 1)
                job->Fail("a document block is larger than the package");
    }

    void DecodeEntry(Job* job, ByteSource* packageSource, const Bytes& package, const FileEntry* entry,
                     const Bytes& old)
    {
        // UpdateFile and AddFile refuse an offset that would reach 2^31 from the stub's start.
        if (!IsReachableOffset(entry->dataOffset)) return;
        Bytes tail;
        if (entry->dataOffset < package.size()) tail.assign(package.begin() + entry->dataOffset, package.end());
        SetOld(old);
        Decode(job, packageSource, entry->dataOffset, tail, entry->dataSize);
    }

    // Decodes the record at position of source into the emptied new file, as UpdateFile does, and
    // compares the outcome with the model (or, for a compact record, with its bounds).
    void Decode(Job* job, ByteSource* source, uint32_t position, const Bytes& tail, DWORD statedSize)
    {
        if (IsCompactRecord(tail)) {
            DecodeCompact(job, source, position, tail, statedSize);
            return;
        }
        ReplaceContents(new_, 0, Bytes());
        ByteSource old;
        FileSourceInit(&old, old_);
        ByteSink sink;
        FileSinkInit(&sink, new_);

        // The block buffer may be as large as the old file or the rest of the record's file, and no
        // larger: a block that neither can fill is never needed.
        job->progress.clear();
        job->peak = 0;
        job->baseline = BusyHeapBytes(job->app.heap);
        job->bound = std::max(oldData_.size(), tail.size()) + 16;
        job->watchHeap = true;
        DiffDecoder decoder = {&job->memory, 0, {}};
        ResultCode result = DecodeDiffRecord(&decoder, source, position, statedSize, &old, &sink, &job->callbacks);
        job->watchHeap = false;

        if (job->peak > job->bound)
            job->Fail("decoder held " + std::to_string(job->peak) + " heap bytes; the record can use " +
                      std::to_string(job->bound));
        if (ContentsOf(old_) != oldData_) job->Fail("the old file changed");

        ModelOutcome model = ModelDecode(tail, oldData_);
        Bytes output = ContentsOf(new_);
        if (job->cancelAtEvent != 0 && result == RESULT_CANCELLED) {
            // A cancel may come at any polling point: what was written is a start of the full output.
            if (output.size() > model.output.size() || !std::equal(output.begin(), output.end(), model.output.begin()))
                job->Fail("cancelled decoding wrote bytes the record does not describe");
            return;
        }
        if (result != model.result) {
            job->Fail("decoder returned " + Hex(result) + ", the record calls for " + Hex(model.result));
            return;
        }
        if (output != model.output)
            job->Fail("decoded " + std::to_string(output.size()) + " bytes, the record describes " +
                      std::to_string(model.output.size()));
        if (model.consumed < 0 && !job->progress.empty()) job->Fail("progress sent for a refused header");
        if (model.consumed >= 0 &&
            (job->progress.empty() || job->progress.back() != ExpectedProgress(model.consumed, statedSize)))
            job->Fail("last progress value does not match the bytes consumed");
    }

    void DecodeCompact(Job* job, ByteSource* source, uint32_t position, const Bytes& tail, DWORD statedSize)
    {
        ReplaceContents(new_, 0, Bytes());
        ByteSource old;
        FileSourceInit(&old, old_);
        ByteSink sink;
        FileSinkInit(&sink, new_);
        // The dispatcher reads the magic and the version whatever the stated size.
        WatchedSource watched;
        WatchedSourceInit(&watched, source, position, std::max<DWORD>(statedSize, DIFF_MAGIC_SIZE + 2));

        job->progress.clear();
        job->peak = 0;
        job->baseline = BusyHeapBytes(job->app.heap);
        job->bound = kCompactDecoderHeap;
        job->watchHeap = true;
        DiffDecoder decoder = {&job->memory, 0, {}, {}};
        ResultCode result =
            DecodeDiffRecord(&decoder, &watched.source, position, statedSize, &old, &sink, &job->callbacks);
        job->watchHeap = false;

        if (job->peak > job->bound) job->Fail("compact decoder held " + std::to_string(job->peak) + " heap bytes");
        if (watched.outside) job->Fail("compact decoder read outside its record");
        if (ContentsOf(old_) != oldData_) job->Fail("the old file changed");
        const bool cancelled = job->cancelAtEvent != 0 && result == RESULT_CANCELLED;
        if (!cancelled && !IsOneOf(result, {RESULT_OK, ERR_PACKAGE_READ, ERR_BAD_DIFF, ERR_OLD_READ, ERR_WRITE})) {
            job->Fail("compact decoder returned " + Hex(result));
            return;
        }
        const Bytes output = ContentsOf(new_);
        const uint32_t newSize = tail.size() >= DIFF_COMPACT_HEADER_SIZE ? LoadU32(tail.data() + 6) : 0;
        if (output.size() > newSize) job->Fail("compact decoder wrote past its new size");
        if (result == RESULT_OK && output.size() != newSize) job->Fail("compact decoder ended short of its new size");
        if (result == RESULT_OK && newSize > 0 && (job->progress.empty() || job->progress.back() != 1000))
            job->Fail("compact decoding ended without progress 1000");

        // A record that reaches the decoder as it was written makes what it was made from.
        if (statedSize > tail.size()) return;
        auto known = KnownCompactRecords().find(Bytes(tail.begin(), tail.begin() + statedSize));
        if (known == KnownCompactRecords().end() || known->second.oldData != oldData_) return;
        const Bytes& made = known->second.newData;
        if (cancelled) {
            if (output.size() > made.size() || !std::equal(output.begin(), output.end(), made.begin()))
                job->Fail("cancelled compact decoding wrote bytes the record does not describe");
        } else if (result != RESULT_OK || output != made) {
            job->Fail("an intact compact record decoded with " + Hex(result) + " to " + std::to_string(output.size()) +
                      " bytes, not the " + std::to_string(made.size()) + " it was made from");
        }
    }

    TempFolder folder_;
    std::string work_;
    std::string installed_;  // stays empty: a package for several versions tries every one of them
    HANDLE package_, record_, old_, new_;
    Bytes oldData_;
    bool oldSet_ = false;
    Watchdog watchdog_;
    size_t cases_ = 0;
    std::vector<std::string> failures_;
};

// ---- Inputs ------------------------------------------------------------------------------------

using Rng = std::mt19937;

uint32_t Below(Rng& rng, uint32_t limit) { return limit == 0 ? 0 : uint32_t(rng() % limit); }
bool Chance(Rng& rng, int percent) { return Below(rng, 100) < uint32_t(percent); }

uint32_t InterestingU32(Rng& rng, uint32_t block, uint32_t oldSize, uint32_t bodySize)
{
    const uint32_t values[] = {0u, 1u, 2u, 3u, 4u, block - 1, block, block + 1, oldSize - 1, oldSize, oldSize + 1,
                               bodySize, bodySize + 1, bodySize - 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                               0xFFFFFFFEu, 0x10000u, 0x7FFFFFFFu - PACKAGE_OFFSET, 0x80000000u - PACKAGE_OFFSET};
    if (Chance(rng, 30)) return Below(rng, oldSize + 1);
    return values[Below(rng, sizeof(values) / sizeof(values[0]))];
}

uint32_t RandomBlockSize(Rng& rng, uint32_t oldSize)
{
    const uint32_t values[] = {0u, 1u, 2u, 3u, 4u, 5u, 8u, 16u, 64u, 100u, 255u, 4096u, oldSize, 0x10000u,
                               0x100000u, 0x10000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    if (Chance(rng, 40)) return 1 + Below(rng, 24);
    return values[Below(rng, sizeof(values) / sizeof(values[0]))];
}

Bytes RandomBytes(Rng& rng, size_t count)
{
    Bytes out(count);
    for (uint8_t& b : out) b = uint8_t(rng());
    return out;
}

// An operation stream of random opcodes and operands around the interesting limits: block size
// 0 and huge, offsets and counts past the old file and the record, lengths over the block size,
// unknown opcodes, a missing OP_END, cuts and trailing bytes.
Bytes RandomRecord(Rng& rng, uint32_t oldSize)
{
    Bytes out;
    if (Chance(rng, 4)) out = RandomBytes(rng, 4);
    else out.assign(DIFF_MAGIC, DIFF_MAGIC + 4);
    // The compact version before the newest is retired: refused like any unknown one.
    const uint16_t versions[] = {0, 1, 99, 100, 100, 101, DIFF_COMPACT_VERSION - 1, DIFF_COMPACT_VERSION,
                                 DIFF_COMPACT_VERSION + 1, 0xFFFF};
    PutU16(out, versions[Below(rng, 10)]);
    const uint32_t block = RandomBlockSize(rng, oldSize);
    PutU32(out, block);
    const uint32_t literalLimit = 64;
    size_t ops = Below(rng, 14);
    for (size_t i = 0; i < ops; ++i) {
        uint8_t opcode = Chance(rng, 8) ? uint8_t(7 + Below(rng, 249)) : uint8_t(1 + Below(rng, 6));
        PutU8(out, opcode);
        auto value = [&]() { return InterestingU32(rng, block, oldSize, 200); };
        switch (opcode) {
        case OP_COPY_BLOCK: PutU32(out, value()); break;
        case OP_COPY_BLOCKS:
            PutU32(out, value());
            PutU32(out, Chance(rng, 50) ? Below(rng, 6) : value());
            break;
        case OP_COPY_RANGE:
            PutU32(out, value());
            PutU32(out, Chance(rng, 60) ? Below(rng, block == 0 ? 1 : std::min(block, 80u) + 1) : value());
            break;
        case OP_LITERAL_BLOCK: {
            Bytes bytes = RandomBytes(rng, Chance(rng, 80) ? std::min(block, literalLimit) : Below(rng, literalLimit));
            out.insert(out.end(), bytes.begin(), bytes.end());
            break;
        }
        case OP_LITERAL_BLOCKS: {
            uint32_t count = Chance(rng, 70) ? Below(rng, 4) : value();
            PutU32(out, count);
            size_t size = block <= literalLimit && count < 4 ? size_t(block) * count : Below(rng, 2 * literalLimit);
            Bytes bytes = RandomBytes(rng, size);
            out.insert(out.end(), bytes.begin(), bytes.end());
            break;
        }
        case OP_LITERAL_RANGE: {
            uint32_t length = Chance(rng, 70) ? Below(rng, std::min(block, literalLimit) + 1) : value();
            PutU32(out, length);
            Bytes bytes = RandomBytes(rng, std::min(length, literalLimit));
            out.insert(out.end(), bytes.begin(), bytes.end());
            break;
        }
        default: break;
        }
    }
    if (Chance(rng, 85)) PutU8(out, OP_END);
    if (Chance(rng, 15) && !out.empty()) out.resize(Below(rng, uint32_t(out.size())));
    if (Chance(rng, 15)) {
        Bytes junk = RandomBytes(rng, Below(rng, 40));
        out.insert(out.end(), junk.begin(), junk.end());
    }
    return out;
}

// A valid record over OldData() that uses every operation.
Bytes EveryOperationRecord(uint32_t block)
{
    return zev::WriteDiffRecord(block, {zev::CopyBlock(block), zev::LiteralRange(MakeBytes("xy")),
                                        zev::CopyBlocks(0, 2), zev::CopyRange(60, 4),
                                        zev::LiteralBlock(Bytes(block, 'L')), zev::LiteralBlocks(2, Bytes(2 * block, 'M')),
                                        zev::EndOp()});
}

zev::Digest Fingerprint(uint8_t first)
{
    zev::Digest digest;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(first + i);
    return digest;
}

// Small packages with every optional part, so that cutting or changing any byte reaches every
// field of the header, the blocks, the tables and the records.
PackageDefinition SeedPackage(int which)
{
    PackageDefinition definition;
    definition.title = "表";
    definition.oldVersion = "1.0";
    definition.newVersion = "2";
    definition.copyright = "c";
    definition.verificationMode = VERIFY_MD5;
    if (which == 0) {
        definition.passwordFlag = 1;
        definition.passwordDigest = Fingerprint(0x40);
        definition.folder.kind = FOLDER_REGISTRY;
        definition.folder.index = REGISTRY_ROOT_CURRENT_USER;
        definition.folder.path = "K";
        definition.folder.section = "V";
        definition.runCheck.kind = RUNCHECK_WINDOW;
        definition.runCheck.windowTitle = "W";
        definition.runCheck.windowClass = "C";
        definition.runCheck.wait = 1;
        definition.launchProgram = "a.exe";
        definition.documentBefore = "before";
        definition.documentAfter = "after";
        definition.updates.push_back({"u\\ソ", Fingerprint(1), 0x01C0000012345678ull, EveryOperationRecord(4)});
        definition.adds.push_back({"n", 0x01C0000012345679ull, MakeBytes("added")});
        definition.deletes.push_back({"d", Fingerprint(2)});
    } else if (which == 1) {
        definition.formatVersion = 109;
        definition.folder.kind = FOLDER_INI;
        definition.folder.index = BASE_FOLDER_WINDOWS;
        definition.folder.path = "p.ini";
        definition.folder.section = "s";
        definition.folder.key = "k";
        definition.verificationMode = VERIFY_DATE_SIZE;
        definition.updates.push_back({"a", Fingerprint(3), 1, EveryOperationRecord(8)});
        definition.updates.push_back({"b", Fingerprint(4), 2, zev::WriteDiffRecord(16, {zev::CopyBlocks(0, 4), zev::EndOp()})});
        definition.deletes.push_back({"c", Fingerprint(5)});
    } else if (which == 3) {
        // Compact records: a changed file, a changed program read with its tables filtered, and added
        // files stored as records (one with its branches made absolute, one a catalog with its string
        // tables filtered) beside one stored raw.
        definition.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
        const Bytes old = OldData();
        Bytes changed(old.begin() + 10, old.end());
        changed.insert(changed.end(), old.begin(), old.begin() + 20);
        changed.insert(changed.end(), 30, 'c');
        definition.updates.push_back({"c", Fingerprint(7), 5, CompactRecord(old, changed)});
        definition.updates.push_back(
            {"t", Fingerprint(13), 6,
             CompactRecord(zev::BuildProgramImage(zev::kProgramPe32Plus, 40, 0, 40, 0, true, true),
                           zev::BuildProgramImage(zev::kProgramPe32Plus, 10, 24, 40, 7, true, true),
                           zev::CompactBranches::kAddedPrograms, zev::CompactTables::kAlways)});
        definition.adds.push_back(
            {"r", 6, CompactRecord(Bytes(), Bytes(90, 'r')), std::string(), 0, ADD_STORAGE_RECORD});
        Bytes calls;
        for (uint32_t at = 0; calls.size() < 120; at = uint32_t(calls.size())) {
            const uint32_t displacement = 0x40 - (at + 6);  // from the end of the call
            calls.insert(calls.end(), {0x90, 0xE8, uint8_t(displacement), uint8_t(displacement >> 8),
                                       uint8_t(displacement >> 16), uint8_t(displacement >> 24)});
        }
        definition.adds.push_back({"p", 8, CompactRecord(Bytes(), calls, zev::CompactBranches::kAlways), std::string(),
                                   0, ADD_STORAGE_RECORD});
        definition.adds.push_back({"m", 9,
                                   CompactRecord(Bytes(), zevtest::BuildMessageCatalog(zevtest::SomeMessages(6, 3)),
                                                 zev::CompactBranches::kAddedPrograms, zev::CompactTables::kAlways),
                                   std::string(), 0, ADD_STORAGE_RECORD});
        definition.adds.push_back({"w", 7, MakeBytes("raw")});
    } else if (which == 4) {
        // Several old versions, and the new version's files. The harness's folder is empty: the
        // first version is read and judged missing, the second (nothing to check) matches at once.
        definition.formatVersion = PACKAGE_MULTI_VERSION;
        zev::VersionTables first = {"1", {{"u", Fingerprint(8), 8, EveryOperationRecord(4)}}, {},
                                    {{"d", Fingerprint(9)}}, {{"k", Fingerprint(10)}}};
        first.adds.push_back({"b", 9, CompactRecord(OldData(), Bytes(20, 'b')), std::string(), 0,
                              ADD_STORAGE_BASE_RECORD, 2});
        zev::VersionTables second = {"1.1", {}, {}, {}, {}};
        second.adds.push_back({"r", 10, CompactRecord(Bytes(), Bytes(30, 'r')), std::string(), 0, ADD_STORAGE_RECORD});
        definition.versions = {first, second};
        definition.newVersionFiles = {{"u", Fingerprint(12)}};
    } else {
        definition.folder.kind = FOLDER_FIXED;
        definition.folder.index = BASE_FOLDER_NONE;
        definition.folder.path = "C:\\P";
        definition.runCheck.kind = RUNCHECK_PROCESS;
        definition.runCheck.windowTitle = "p.exe";
        definition.adds.push_back({"x", 3, Bytes(40, 'x')});
        definition.updates.push_back({"y", Fingerprint(6), 4, zev::WriteDiffRecord(1, {zev::CopyRange(3, 1), zev::EndOp()})});
    }
    return definition;
}

// New bytes from pieces of `from` and runs of their own, as a changed file is.
Bytes RandomMix(Rng& rng, const Bytes& from)
{
    Bytes out;
    for (size_t pieces = Below(rng, 6); pieces > 0; --pieces) {
        if (!from.empty() && Chance(rng, 60)) {
            const uint32_t at = Below(rng, uint32_t(from.size()));
            const uint32_t length = 1 + Below(rng, uint32_t(from.size()) - at);
            out.insert(out.end(), from.begin() + at, from.begin() + at + length);
        } else {
            out.insert(out.end(), 1 + Below(rng, 40), uint8_t(rng()));
        }
    }
    return out;
}

std::string RandomName(Rng& rng)
{
    static const char* const parts[] = {"a", "表", "ソ", "ポ", "sub\\", "..\\", "\\", "/", ":", "|", ".", " ", "x.txt"};
    std::string name;
    size_t count = Below(rng, 5);
    for (size_t i = 0; i < count; ++i) name += parts[Below(rng, sizeof(parts) / sizeof(parts[0]))];
    if (Chance(rng, 5)) name = std::string(255, 'n');
    return name;
}

std::string RandomText(Rng& rng)
{
    if (Chance(rng, 5)) return std::string(255, 't');
    return std::string(Below(rng, 12), 'T');
}

// A whole package of random shape: any version the reader accepts or refuses, every block kind,
// random documents and entries with random records.
PackageDefinition RandomPackage(Rng& rng)
{
    PackageDefinition definition;
    const uint16_t versions[] = {0,   1,   109, 110, 110, 110, 111, PACKAGE_ADD_STORAGE_VERSION, PACKAGE_ADD_BASE_VERSION,
                                 PACKAGE_MULTI_VERSION};
    definition.formatVersion = versions[Below(rng, 10)];
    definition.title = RandomText(rng);
    definition.oldVersion = RandomText(rng);
    definition.newVersion = RandomText(rng);
    definition.copyright = RandomText(rng);
    definition.passwordFlag = uint8_t(Below(rng, 3));
    definition.passwordDigest = Fingerprint(uint8_t(rng()));
    definition.folder.kind = uint8_t(Below(rng, 4));
    definition.folder.index = uint8_t(Below(rng, 8));
    definition.folder.path = RandomText(rng);
    definition.folder.section = RandomText(rng);
    definition.folder.key = RandomText(rng);
    definition.runCheck.kind = uint8_t(Below(rng, 3));
    definition.runCheck.windowTitle = RandomText(rng);
    definition.runCheck.windowClass = RandomText(rng);
    definition.runCheck.wait = uint8_t(Below(rng, 3));
    definition.launchProgram = RandomText(rng);
    if (Chance(rng, 40)) definition.documentBefore = std::string(Below(rng, 300), 'b');
    if (Chance(rng, 40)) definition.documentAfter = std::string(Below(rng, 300), 'a');
    definition.verificationMode = uint8_t(Below(rng, 3));
    for (size_t i = Below(rng, 4); i > 0; --i) {
        const uint32_t kind = Below(rng, 4);
        definition.updates.push_back({RandomName(rng), Fingerprint(uint8_t(i)), rng(),
                                      kind == 0   ? EveryOperationRecord(1 + Below(rng, 8))
                                      : kind == 1 ? CompactRecord(OldData(), RandomMix(rng, OldData()))
                                                  : RandomRecord(rng, uint32_t(OldData().size()))});
    }
    const bool storage = definition.formatVersion >= PACKAGE_ADD_STORAGE_VERSION;
    for (size_t i = Below(rng, 3); i > 0; --i) {
        zev::AddEntry add = {RandomName(rng), rng(), RandomBytes(rng, Below(rng, 2100))};
        if (storage && Chance(rng, 50)) {
            add.storage = ADD_STORAGE_RECORD;
            add.data = CompactRecord(Bytes(), RandomMix(rng, add.data));
        } else if (definition.formatVersion >= PACKAGE_ADD_BASE_VERSION && Chance(rng, 50)) {
            // Against the old file; the index names it, or lies beyond every verified file.
            add.storage = ADD_STORAGE_BASE_RECORD;
            add.data = CompactRecord(OldData(), RandomMix(rng, OldData()));
            add.baseIndex = Below(rng, 8);
        }
        definition.adds.push_back(add);
    }
    for (size_t i = Below(rng, 3); i > 0; --i) definition.deletes.push_back({RandomName(rng), Fingerprint(uint8_t(i))});
    if (definition.formatVersion >= PACKAGE_ADD_BASE_VERSION)
        for (size_t i = Below(rng, 3); i > 0; --i) definition.kept.push_back({RandomName(rng), Fingerprint(uint8_t(i))});
    if (definition.formatVersion != PACKAGE_MULTI_VERSION) return definition;
    // The tables become each version's, in turn losing entries, and the kept ones the new version's.
    zev::VersionTables tables = {RandomText(rng), definition.updates, definition.adds, definition.deletes, definition.kept};
    for (size_t i = 1 + Below(rng, 3); i > 0; --i) {
        if (tables.version.empty()) tables.version = "v";
        definition.versions.push_back(tables);
        if (!tables.updates.empty()) tables.updates.pop_back();
        tables.version = RandomText(rng);
    }
    definition.newVersionFiles = definition.kept;
    definition.updates.clear();
    definition.adds.clear();
    definition.deletes.clear();
    definition.kept.clear();
    return definition;
}

// One to several changes to a body: bytes set or flipped, a 32-bit field overwritten with a
// limit value, ranges removed, inserted or repeated.
void Mutate(Rng& rng, Bytes& body)
{
    for (size_t n = 1 + Below(rng, 4); n > 0; --n) {
        uint32_t size = uint32_t(body.size());
        uint32_t at = Below(rng, size);
        switch (Below(rng, 7)) {
        case 0: if (size) body[at] = uint8_t(rng()); break;
        case 1: if (size) body[at] ^= uint8_t(1u << Below(rng, 8)); break;
        case 2: if (size) PutU32At(body, at, InterestingU32(rng, 4, uint32_t(OldData().size()), size)); break;
        case 3: if (size) body[at] = Chance(rng, 50) ? 0xFF : uint8_t(Below(rng, 4)); break;
        case 4: body.erase(body.begin() + at, body.begin() + std::min(size, at + 1 + Below(rng, 16))); break;
        case 5: {
            Bytes bytes = RandomBytes(rng, 1 + Below(rng, 16));
            body.insert(body.begin() + at, bytes.begin(), bytes.end());
            break;
        }
        default: {
            Bytes copy(body.begin() + at, body.begin() + std::min(size, at + 1 + Below(rng, 32)));
            body.insert(body.begin() + Below(rng, size + 1), copy.begin(), copy.end());
            break;
        }
        }
    }
}

size_t RandomCaseCount()
{
    const char* text = getenv("ZEV_FUZZ_ITERATIONS");
    if (text == nullptr || *text == '\0') return kDefaultRandomCases;
    return size_t(strtoull(text, nullptr, 10));
}

uint32_t Seed()
{
    const char* text = getenv("ZEV_FUZZ_SEED");
    return text != nullptr && *text != '\0' ? uint32_t(strtoul(text, nullptr, 10)) : 20011101u;
}

std::string Label(const char* kind, size_t seed, size_t at, uint32_t detail = 0)
{
    std::ostringstream text;
    text << kind << " seed " << seed << " at " << at << " value " << std::hex << detail;
    return text.str();
}

void Report(FuzzHarness& harness)
{
    for (const std::string& failure : harness.failures()) ADD_FAILURE() << failure;
    harness.CheckNothingElseWritten();
    printf("%u cases\n", unsigned(harness.cases()));
    EXPECT_TRUE(harness.failures().empty()) << harness.failures().size() << " failures in " << harness.cases() << " cases";
}

// ---- Tests -------------------------------------------------------------------------------------

TEST(PackageFuzz, HeapMeterSeesLargeBlocks)
{
    // The bounds below mean something only when the meter counts large blocks too.
    HANDLE heap = HeapCreate(0, 0, 0);
    void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 8 << 20);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(BusyHeapBytes(heap), SIZE_T(8 << 20));
    HeapFree(heap, 0, block);
    EXPECT_EQ(BusyHeapBytes(heap), SIZE_T(0));
    HeapDestroy(heap);
}

TEST(PackageFuzz, SeedsReadAndDecodeCleanly)
{
    FuzzHarness harness;
    for (int seed = 0; seed < kSeedCount; ++seed)
        harness.RunPackage(zev::WritePackage(SeedPackage(seed)), Label("seed", seed, 0));
    Report(harness);
}

// Found by this test: the block buffer used to be allocated at the stated block size, so a record
// of a few bytes could make the decoder zero gigabytes (and stall for many seconds doing it).
TEST(PackageFuzz, ForgedBlockSizesAllocateOnlyWhatTheRecordCanFill)
{
    FuzzHarness harness;
    const Bytes old = MakeBytes("ABCDEFGHIJKL");
    const uint32_t blockSizes[] = {13, 0x100000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    const std::vector<std::vector<DiffOp>> streams = {
        {zev::EndOp()},
        {zev::CopyBlock(0), zev::EndOp()},
        {zev::CopyBlocks(0, 0), zev::CopyBlocks(0, 3), zev::EndOp()},
        {zev::CopyRange(2, 10), zev::LiteralRange(MakeBytes("xy")), zev::EndOp()},
        {zev::LiteralBlock(MakeBytes("0123456789abc")), zev::EndOp()},
        {zev::LiteralBlocks(0, Bytes()), zev::LiteralBlocks(1, MakeBytes("0123456789abc")), zev::EndOp()},
    };
    for (uint32_t blockSize : blockSizes)
        for (size_t i = 0; i < streams.size(); ++i) {
            Bytes record = zev::WriteDiffRecord(blockSize, streams[i]);
            harness.RunRecord(record, old, DWORD(record.size()), Label("block size", i, 0, blockSize));
        }
    Report(harness);
}

TEST(PackageFuzz, EveryCutOfEverySeed)
{
    FuzzHarness harness;
    for (int seed = 0; seed < kSeedCount; ++seed) {
        Bytes package = zev::WritePackage(SeedPackage(seed));
        Bytes body = BodyOf(package);
        for (size_t length = 0; length < body.size(); ++length) {
            harness.RunPackage(Sealed(Bytes(body.begin(), body.begin() + length)), Label("sealed cut", seed, length));
            // Unsealed: the digest check meets it (a package shorter than its trailer included).
            harness.RunPackage(Bytes(package.begin(), package.begin() + length), Label("cut", seed, length));
        }
    }
    Report(harness);
}

TEST(PackageFuzz, EveryByteOfEverySeedChanged)
{
    FuzzHarness harness;
    for (int seed = 0; seed < kSeedCount; ++seed) {
        Bytes body = BodyOf(zev::WritePackage(SeedPackage(seed)));
        const uint8_t masks[] = {0x01, 0x80, 0xFF};
        for (size_t at = 0; at < body.size(); ++at) {
            for (uint8_t mask : masks) {
                // The biggest seed gets one change per byte, the others three.
                if (seed == 2 && mask != 0xFF) continue;
                Bytes changed(body);
                changed[at] ^= mask;
                harness.RunPackage(Sealed(changed), Label("flip", seed, at, mask));
            }
        }
    }
    Report(harness);
}

TEST(PackageFuzz, LimitValuesInEveryFieldOfTheFirstSeed)
{
    FuzzHarness harness;
    Bytes body = BodyOf(zev::WritePackage(SeedPackage(0)));
    const uint32_t size = uint32_t(body.size());
    const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u - PACKAGE_OFFSET, size, size + 1};
    // Every offset, not only the known fields: each count, length and offset is hit, and so is
    // every string length byte (with the low byte of each value).
    for (size_t at = 0; at + 4 <= body.size(); ++at) {
        for (uint32_t value : values) {
            Bytes changed(body);
            PutU32At(changed, at, value);
            harness.RunPackage(Sealed(changed), Label("u32", 0, at, value));
        }
    }
    Report(harness);
}

TEST(PackageFuzz, RandomPackages)
{
    FuzzHarness harness;
    Rng rng(Seed());
    const size_t count = RandomCaseCount();
    for (size_t i = 0; i < count && !harness.stopped(); ++i) {
        Bytes body =
            BodyOf(zev::WritePackage(Chance(rng, 30) ? SeedPackage(int(Below(rng, kSeedCount))) : RandomPackage(rng)));
        if (Chance(rng, 70)) Mutate(rng, body);
        Bytes package = Chance(rng, 92) ? Sealed(body) : body;
        // Some runs are cancelled at a random event, as the Cancel button would.
        size_t cancelAt = Chance(rng, 10) ? 1 + Below(rng, 12) : 0;
        harness.RunPackage(package, Label("random package", Seed(), i, uint32_t(cancelAt)), cancelAt);
    }
    Report(harness);
}

// Compact records as the encoder writes them, then changed: each must still end cleanly within its
// bounds, and one that the change left intact must still make its file.
TEST(PackageFuzz, MutatedCompactRecords)
{
    FuzzHarness harness;
    Rng rng(Seed() + 2);
    const size_t count = RandomCaseCount();
    for (size_t i = 0; i < count && !harness.stopped(); ++i) {
        const Bytes old = Chance(rng, 15) ? Bytes() : RandomBytes(rng, Below(rng, 400));
        Bytes newData = RandomMix(rng, old);
        if (Chance(rng, 10)) newData = Bytes(Below(rng, 300000), uint8_t(rng()));  // many pieces of output
        Bytes record = CompactRecord(old, newData);
        if (Chance(rng, 85)) Mutate(rng, record);
        const DWORD sizes[] = {DWORD(record.size()), DWORD(record.size()), DWORD(record.size()),
                               DWORD(record.size() / 2), DIFF_COMPACT_HEADER_SIZE, 0xFFFFFFFFu};
        size_t cancelAt = Chance(rng, 10) ? 1 + Below(rng, 6) : 0;
        harness.RunRecord(record, old, sizes[Below(rng, 6)], Label("compact record", Seed() + 2, i, uint32_t(cancelAt)),
                          cancelAt);
    }
    Report(harness);
}

TEST(PackageFuzz, RandomOperationStreams)
{
    FuzzHarness harness;
    Rng rng(Seed() + 1);
    const size_t count = RandomCaseCount();
    for (size_t i = 0; i < count && !harness.stopped(); ++i) {
        Bytes old = RandomBytes(rng, Chance(rng, 10) ? 0 : Below(rng, 300));
        Bytes record = RandomRecord(rng, uint32_t(old.size()));
        const DWORD sizes[] = {0, 1, 11, DWORD(record.size()), DWORD(record.size()), 0xFFFFFFFFu};
        size_t cancelAt = Chance(rng, 10) ? 1 + Below(rng, 6) : 0;
        harness.RunRecord(record, old, sizes[Below(rng, 6)], Label("random record", Seed() + 1, i, uint32_t(cancelAt)),
                          cancelAt);
    }
    Report(harness);
}

}  // namespace
