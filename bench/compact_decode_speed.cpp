// The compact decoder of package/ as a native program: encodes NEW against OLD (or reads a record
// already written), checks that decoding rebuilds NEW, then decodes it RUNS times into a sink that
// keeps nothing and prints the output rate of the median run, by the clock and by the processor
// time the process used (the machine may be shared).
// Usage: compact_decode_speed [-r RECORD] OLD NEW [RUNS] [RECORD_OUT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>
#include <vector>

#include "authoring/lib/compact_encoder.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/memory_streams.h"
#include "package/compact_record.h"
#include "bench/processor_time.h"

namespace {

int Discard(ByteSink*, const void*, uint32_t) { return 1; }

ResultCode Decode(const zev::Bytes& record, const zev::Bytes& oldData, ByteSink* sink)
{
    ByteSource package, old;
    zev::BytesSourceInit(&package, record);
    zev::BytesSourceInit(&old, oldData);
    BlockAllocator memory;
    SystemAllocatorInit(&memory);
    CompactDecoder decoder{&memory, {}};
    return DecodeCompactRecord(&decoder, &package, 0, uint32_t(record.size()), &old, sink, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* recordIn = nullptr;
    if (argc > 2 && std::string(argv[1]) == "-r") {
        recordIn = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: compact_decode_speed [-r RECORD] OLD NEW [RUNS] [RECORD_OUT]\n");
        return 2;
    }
    zev::Bytes oldData = zev::ReadWholeFile(argv[1]);
    zev::Bytes newData = zev::ReadWholeFile(argv[2]);
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    zev::Bytes record = recordIn != nullptr ? zev::ReadWholeFile(recordIn) : zev::EncodeCompactRecord(oldData, newData);
    if (argc > 4) zev::WriteWholeFile(argv[4], record);

    zev::Bytes rebuilt;
    zev::VectorSink check;
    zev::VectorSinkInit(&check, &rebuilt);
    if (Decode(record, oldData, &check.sink) != RESULT_OK || rebuilt != newData) {
        std::fprintf(stderr, "the record does not rebuild %s\n", argv[2]);
        return 1;
    }
    std::vector<double> wall, cpu;
    for (int run = 0; run < runs; ++run) {
        ByteSink sink{Discard, nullptr, 0, 0};
        auto start = std::chrono::steady_clock::now();
        double cpuStart = CpuSeconds();
        ResultCode result = Decode(record, oldData, &sink);
        cpu.push_back(CpuSeconds() - cpuStart);
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result != RESULT_OK) return 1;
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    double seconds = wall[wall.size() / 2], cpuSeconds = cpu[cpu.size() / 2];
    // record bytes, new bytes, median wall s, its MB/s, median processor s, its MB/s
    std::printf("%zu %zu %.3f %.1f %.3f %.1f\n", record.size(), newData.size(), seconds, newData.size() / seconds / 1e6,
                cpuSeconds, newData.size() / cpuSeconds / 1e6);
    return 0;
}
