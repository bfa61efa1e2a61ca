// What compact records are made of, file by file: for each path of LIST (relative to both trees),
// the record's size, its commands and bytes, and the bytes each part of it costs (reference
// tables, command numbers, gaps and flags, difference values, literals, and what the literals would
// cost coded without the byte before as context); then the sums by kind.
// Usage: record_anatomy OLD_TREE NEW_TREE LIST
#include <cstdio>
#include <map>
#include <string>

#include "authoring/lib/compact_encoder.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/memory_streams.h"

namespace {

// The kind of a file by its first bytes, as bench/per_file.sh names it.
std::string KindOf(const zev::Bytes& data)
{
    if (data.size() < 4) return "other";
    if (data[0] == 0x42 && data[1] == 0x43 && data[2] == 0xC0 && data[3] == 0xDE) return "bitcode";
    if (data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F') return "elf";
    if (data[0] == 0x1F && data[1] == 0x8B) return "gzip";
    if ((data[0] == 0xDE && data[1] == 0x12) || (data[0] == 0x95 && data[1] == 0x04)) return "catalog";
    return "other";
}

struct Sum {
    uint64_t files = 0, newBytes = 0, recordBytes = 0;
    zev::CompactRecordStats stats;
};

void Add(Sum* sum, size_t newBytes, size_t recordBytes, const zev::CompactRecordStats& s)
{
    ++sum->files;
    sum->newBytes += newBytes;
    sum->recordBytes += recordBytes;
    zev::CompactRecordStats& t = sum->stats;
    t.commands += s.commands;
    t.producedCommands += s.producedCommands;
    t.copied += s.copied;
    t.matched += s.matched;
    t.differing += s.differing;
    t.literals += s.literals;
    t.tableBits += s.tableBits;
    t.commandBits += s.commandBits;
    t.flagBits += s.flagBits;
    t.differenceBits += s.differenceBits;
    t.literalBits += s.literalBits;
    t.literalBitsWithoutContext += s.literalBitsWithoutContext;
}

void Print(const std::string& name, const std::string& kind, uint64_t files, uint64_t newBytes, uint64_t recordBytes,
           const zev::CompactRecordStats& s)
{
    std::printf("%s\t%s\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\n",
                name.c_str(), kind.c_str(), (unsigned long long)files, (unsigned long long)newBytes,
                (unsigned long long)recordBytes, (unsigned long long)s.commands,
                (unsigned long long)s.producedCommands, (unsigned long long)s.copied, (unsigned long long)s.matched,
                (unsigned long long)s.differing, (unsigned long long)s.literals, s.tableBits / 8,
                s.commandBits / 8, s.flagBits / 8, s.differenceBits / 8, s.literalBits / 8,
                s.literalBitsWithoutContext / 8);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: record_anatomy OLD_TREE NEW_TREE LIST\n");
        return 2;
    }
    const std::string oldTree = argv[1], newTree = argv[2];
    FILE* list = std::fopen(argv[3], "r");
    if (list == nullptr) {
        std::fprintf(stderr, "record_anatomy: cannot open %s\n", argv[3]);
        return 1;
    }
    std::printf("path\tkind\tfiles\tnew\trecord\tcommands\tproduced\tcopied\tmatched\tdiffering\tliterals\t"
                "tables B\tcommands B\tflags B\tdifferences B\tliterals B\tliterals B without context\n");
    std::map<std::string, Sum> sums;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (path.empty()) continue;
        const zev::Bytes oldData = zev::ReadWholeFile(oldTree + "/" + path);
        const zev::Bytes newData = zev::ReadWholeFile(newTree + "/" + path);
        zev::CompactRecordStats stats;
        zev::CompactEncodeOptions options;
        options.threads = 1;
        options.stats = &stats;
        const size_t recordBytes = zev::EncodeCompactRecord(oldData, newData, options).size();
        const std::string kind = KindOf(newData);
        Print(path, kind, 1, newData.size(), recordBytes, stats);
        Add(&sums[kind], newData.size(), recordBytes, stats);
        Add(&sums["all"], newData.size(), recordBytes, stats);
    }
    std::fclose(list);
    for (const auto& entry : sums) {
        const Sum& s = entry.second;
        Print("(sum)", entry.first, s.files, s.newBytes, s.recordBytes, s.stats);
    }
    return 0;
}
