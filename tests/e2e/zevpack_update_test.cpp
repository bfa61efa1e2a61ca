// Updates as zevpack builds them from two trees, applied by the real exe: compact records (the
// default, with added files stored as records where that is smaller, a renamed library against its
// older self, moved resources against theirs, an added file rebuilt mostly from its own earlier
// bytes, a program whose moved references are predicted) and classic records only.
// Either way the folder becomes the new tree byte for byte. The exe asks for the execution level
// of its manifest (Windows reads it from the manifest resource; Wine starts it whatever the level)
// and carries the checksum of its whole file.
#include "tests/e2e/driver.h"

#include <imagehlp.h>

#include <map>
#include <random>

#include "authoring/lib/package_load.h"
#include "package/branch_filter.h"
#include "package/compact_references.h"
#include "package/shifted_old.h"
#include "package/table_filter.h"
#include "tests/helpers/bit_stream.h"
#include "tests/helpers/message_catalog.h"
#include "tests/helpers/program_image.h"

using namespace e2e;
using namespace zevtest;

namespace {

// The program manifest as Windows finds it in the exe.
std::string ManifestOf(const std::string& exe)
{
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return "";
    std::string text;
    if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)))
        text.assign((const char*)LockResource(LoadResource(module, found)), SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

// The old file an added file's base index names: the update entries, then the delete entries, then
// the kept ones.
std::string NameOfBase(const zev::PackageDefinition& package, size_t index)
{
    if (index < package.updates.size()) return package.updates[index].name;
    index -= package.updates.size();
    if (index < package.deletes.size()) return package.deletes[index].name;
    index -= package.deletes.size();
    return index < package.kept.size() ? package.kept[index].name : "?";
}

struct Variant {
    const char* recordFormat;
    const char* executionLevel;  // the manifest's key; empty: left out (the default)
    const char* manifestLevel;   // what the exe's manifest resource says
};

// Without the folder's last backslash, which would escape the closing quote.
std::string Quoted(const std::string& folder) { return "\"" + folder.substr(0, folder.size() - 1) + "\""; }

class ZevpackUpdate : public Scenario, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override
    {
        // The manifest is UTF-8 and the test's texts are code page 932: the folder it names is ASCII.
        target = temp.path() + "product\\";
        CreateDirectoryA(target.c_str(), nullptr);
        FillSampleProduct(product);
        // Added files that a record stores in far fewer bytes: a run, and a block repeated from
        // farther back than the output buffer and across the end of the decoder's window.
        product.Added("bin\\table.dat", Bytes(200000, 't'));
        Bytes block = PatternBytes(300000, 5);
        Bytes blocks;
        for (int i = 0; i < 4; ++i) blocks.insert(blocks.end(), block.begin(), block.end());
        product.Added("bin\\blocks.dat", blocks);
        // A library whose name carries its version: with compact records, a record against the
        // removed one.
        Bytes library = PatternBytes(120000, 7);
        product.Removed("bin\\libfoo-8.17.2.dll", library);
        for (size_t i = 300; i < library.size(); i += 5000) library[i] ^= 0x21;
        product.Added("bin\\libfoo-8.17.3.dll", library);
        // Resources moved to another folder under an unrelated name: found by their content.
        Bytes resources = PatternBytes(90000, 8);
        product.Removed("data\\resources.pak", resources);
        resources.insert(resources.begin() + 4000, 700, 'r');
        product.Added("bin\\assets.pak", resources);
        // A program whose code moved: with compact records, its references are predicted, and its base
        // relocations and function table are coded as distances between their entries.
        product.Changed("bin\\tool.exe", zev::BuildProgramImage(zev::kProgramPe32Plus, 3000, 0, 3000, 0, true, true),
                        zev::BuildProgramImage(zev::kProgramPe32Plus, 40, 24, 3000, 0, true, true));
        // Translations of which one grew: with compact records, the catalog's string offsets are coded
        // as distances.
        product.Changed("locale\\ja\\product.mo", zevtest::BuildMessageCatalog(zevtest::SomeMessages(300, 4)),
                        zevtest::BuildMessageCatalog(zevtest::SomeMessages(300, 4, 10, 6)));
        // Compiler bitcode whose fields moved by a few bits, over more than one of the updater's
        // 64 KiB reads of the old file: with compact records, read from the old file at every bit
        // offset.
        const Bytes bitcode = zevtest::AsBitcode(PatternBytes(200000, 9));
        product.Changed("lib\\product.bc", bitcode, zevtest::WithBitsInserted(bitcode, {{300000, 3}, {900000, 2}}));
        product.Added("bin\\helper.exe", CallingProgram(zev::kProgramPe32));
        product.Added("bin\\helper64.exe", CallingProgram(zev::kProgramPe32Plus));
        oldTree = temp.path() + "old\\";
        newTree = temp.path() + "new\\";
        WriteTree(product.OldTree(), oldTree);
        WriteTree(product.Expected(definition.oldVersion, false), newTree);
        product.WriteOld(target);
        std::string manifest = std::string("title = \"Sample\"\nold_version = \"1.0\"\nnew_version = \"1.1\"\n") +
                               "record_format = \"" + GetParam().recordFormat + "\"\n";
        if (*GetParam().executionLevel)
            manifest += "execution_level = \"" + std::string(GetParam().executionLevel) + "\"\n";
        WriteFileText(temp.path() + "update.toml", manifest + "[folder]\nsource = \"fixed\"\npath = '" + target + "'\n");
    }

    std::string oldTree, newTree;

private:
    // An added program whose calls go to a few functions from everywhere (and in 64-bit code whose
    // loads read a few variables), some of them across the updater's 64 KiB output buffers: its
    // record has its branches made absolute. Past its headers it is code of its own, so that no old
    // file is taken for its base.
    static Bytes CallingProgram(zev::ProgramFormat format)
    {
        Bytes image = zev::BuildProgramImage(format, 0, 0, 2000);
        std::mt19937 random(format == zev::kProgramPe32 ? 99 : 98);
        const uint8_t code[] = {0x8B, 0x45, 0x08, 0x50, 0x83, 0xC4, 0x04, 0x5D, 0xC3, 0x90, 0x33, 0xC0};
        for (size_t at = 0x400; at < image.size(); ++at) image[at] = code[random() % sizeof code];
        for (uint32_t at = 0x400; at + 6 <= image.size(); at += 10 + random() % 24) {
            const uint32_t head = format != zev::kProgramPe32 && random() % 3 == 0 ? 2 : 1;
            if (head == 2) image[at] = 0x8B, image[at + 1] = 0x05;
            else image[at] = random() % 5 == 0 ? 0xE9 : 0xE8;
            zev::PutAt(image, at + head, 0x1000 + uint32_t(random() % 24) * 0x80 - (at + head + 4), 4);
        }
        for (uint32_t end = 0x10000, back = 1; end + 5 <= image.size(); end += 0x10000, back = back % 4 + 1) {
            image[end - back] = 0xE8;
            zev::PutAt(image, end - back + 1, 0x1000 - (end - back + 5), 4);
        }
        return image;
    }
};

TEST_P(ZevpackUpdate, FolderBecomesTheNewTree)
{
    const bool compact = std::string(GetParam().recordFormat) == "compact";
    ASSERT_EQ(RunToEnd(BinaryPath("authoring/zevpack.exe"),
                       "build --old " + Quoted(oldTree) + " --new " + Quoted(newTree) + " --manifest \"" +
                           temp.path() + "update.toml\" --stub \"" + BinaryPath("zevstub.exe") + "\" -o \"" + exe +
                           "\" --threads 1 --quiet"),
              0);

    const zev::ParsedPackage package = zev::ReadPackageFile(exe);
    EXPECT_EQ(package.definition.formatVersion, compact ? PACKAGE_ADD_BASE_VERSION : PACKAGE_LAUNCH_VERSION);
    ASSERT_EQ(package.definition.updates.size(), 7u);
    size_t predicting = 0;
    size_t classicInCompact = 0, tablesFiltered = 0, catalogsFiltered = 0, shiftedOld = 0;
    for (const zev::UpdateEntry& entry : package.definition.updates) {
        const zev::RecordKind kind = zev::DecodeRecord(entry.record.data(), entry.record.size(), nullptr).kind;
        // A compact package stores a small change as a classic record where that is smaller.
        if (compact && kind == zev::RecordKind::Classic) {
            EXPECT_LT(entry.record.size(), 512u);
            ++classicInCompact;
            continue;
        }
        EXPECT_EQ(kind, compact ? zev::RecordKind::Compact : zev::RecordKind::Classic);
        predicting += compact && (entry.record[10] & COMPACT_FLAG_REFERENCES) != 0;
        tablesFiltered += compact && (entry.record[10] & COMPACT_FLAG_TABLES) != 0;
        catalogsFiltered += compact && (entry.record[10] & COMPACT_FLAG_CATALOG) != 0;
        shiftedOld += compact && entry.record[10] == COMPACT_FLAG_SHIFTED_OLD;
    }
    // The updater then applies records of both kinds from one package.
    if (compact) EXPECT_GT(classicInCompact, 0u);
    EXPECT_EQ(predicting, compact ? 1u : 0u);
    EXPECT_EQ(tablesFiltered, compact ? 1u : 0u);
    EXPECT_EQ(catalogsFiltered, compact ? 1u : 0u);
    EXPECT_EQ(shiftedOld, compact ? 1u : 0u);
    size_t stored = 0, filtered = 0;
    uint64_t repeated = 0;
    std::map<std::string, std::string> bases;  // added file -> the old file it is rebuilt from
    for (const zev::AddEntry& entry : package.definition.adds) {
        stored += entry.storage == ADD_STORAGE_RECORD;
        if (entry.storage == ADD_STORAGE_RECORD && (entry.data[10] & COMPACT_FLAG_FILTERS) != 0) {
            EXPECT_EQ(entry.data[10] & COMPACT_FLAG_FILTERS,
                      entry.name == "bin\\helper64.exe" ? COMPACT_FLAG_FILTERS : COMPACT_FLAG_BRANCHES)
                << entry.name;
            ++filtered;
        }
        if (entry.storage == ADD_STORAGE_BASE_RECORD) bases[entry.name] = NameOfBase(package.definition, entry.baseIndex);
        const zev::Bytes empty;
        if (entry.storage == ADD_STORAGE_RECORD)
            repeated += zev::DecodeRecord(entry.data.data(), entry.data.size(), &empty).compact.repeatedBytes;
    }
    EXPECT_EQ(stored > 0, compact);
    EXPECT_EQ(filtered, compact ? 2u : 0u);
    if (compact) EXPECT_GT(repeated, 900000u);
    const std::map<std::string, std::string> expectedBases = {
        {"bin\\assets.pak", "data\\resources.pak"},
        {"bin\\libfoo-8.17.3.dll", "bin\\libfoo-8.17.2.dll"},
    };
    EXPECT_EQ(bases, (compact ? expectedBases : std::map<std::string, std::string>()));

    const std::string level = std::string("level=\"") + GetParam().manifestLevel + "\"";
    EXPECT_NE(ManifestOf(exe).find("<requestedExecutionLevel " + level), std::string::npos) << ManifestOf(exe);
    DWORD headerSum = 0, fileSum = 0;
    ASSERT_EQ(MapFileAndCheckSumA(exe.c_str(), &headerSum, &fileSum), (DWORD)CHECKSUM_SUCCESS);
    EXPECT_EQ(headerSum, fileSum);

    Updater updater(exe, true);
    ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << "the dialog did not close by itself";
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

INSTANTIATE_TEST_SUITE_P(RecordFormats, ZevpackUpdate,
                         ::testing::Values(Variant{"compact", "", "requireAdministrator"},
                                           Variant{"classic", "invoker", "asInvoker"}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.recordFormat);
                         });

}  // namespace
