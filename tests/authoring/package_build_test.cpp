// Building a package from two trees and proving it with verify: the whole authoring path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "authoring/lib/compact_encoder.h"
#include "authoring/lib/cp932.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/package_build.h"
#include "authoring/lib/package_listing.h"
#include "authoring/lib/package_load.h"
#include "authoring/lib/package_verify.h"
#include "authoring_test_support.h"
#include "package/branch_filter.h"
#include "package/shifted_old.h"
#include "tests/helpers/bit_stream.h"
#include "tests/helpers/program_image.h"

namespace zev {
namespace {

using zevtest::SomeTime;
using zevtest::StubImage;
using zevtest::StubImageWith;
using zevtest::Write;
using zevtest::WriteBytes;

// Fixture shared by the build tests. Each test gets a fresh temporary folder holding an old and a
// new tree, plus options that point at them. A test adjusts the options, then calls BuildPackage
// and reads back what lands in "out".
class PackageBuildTest : public ::testing::Test {
protected:
    // Sets up the two trees. Against old, the new tree patches and grows app.exe, and changes the
    // contents of readme.txt and 設定.ini, giving three updates. It changes only the time of
    // same.bin, adds 新しい.txt, drops obsolete.dll and keeps empty.txt empty. The first test's
    // counts rest on this: 3 updates, 1 add, 1 delete and 2 unchanged.
    void SetUp() override
    {
        // Old tree: a program, data in subfolders with Japanese names, a file to go.
        std::string program(20000, '\0');
        // The bytes follow a fixed pattern that is not constant, so a diff of the patched copy has
        // real structure. For example, i = 32 gives (224 ^ 1) = 225.
        for (size_t i = 0; i < program.size(); ++i) program[i] = char((i * 7) ^ (i >> 5));
        Write(dir / "old/app.exe", program, SomeTime(1));
        Write(dir / "old/readme.txt", "version 1\n", SomeTime(2));
        Write(dir / "old/データ/設定.ini", "[a]\nb=1\n", SomeTime(3));
        Write(dir / "old/データ/same.bin", "unchanged bytes", SomeTime(4));
        Write(dir / "old/lib/obsolete.dll", "old library", SomeTime(5));
        Write(dir / "old/lib/empty.txt", "", SomeTime(6));

        // Ten bytes are replaced in place, so the length stays 20000 until the 13-byte tail is
        // appended, making 20013.
        program.replace(5000, 10, "PATCHED!!!");
        program += "appended tail";
        Write(dir / "new/app.exe", program, SomeTime(11));
        Write(dir / "new/readme.txt", "version 2\n", SomeTime(12));
        Write(dir / "new/データ/設定.ini", "[a]\nb=2\n", SomeTime(13));
        // Both verification modes count this file as unchanged, so a newer time alone does not
        // make an update.
        Write(dir / "new/データ/same.bin", "unchanged bytes", SomeTime(99));  // only the time differs
        Write(dir / "new/データ/新しい.txt", "新規ファイル", SomeTime(14));
        Write(dir / "new/lib/empty.txt", "", SomeTime(15));

        options.oldDir = dir / "old";
        options.newDir = dir / "new";
        // The title is non-ASCII, so the package must carry it in code page 932; the title check
        // in the entries test compares those bytes.
        options.manifest = ParseManifest("title = \"製品\"\nold_version = \"1.0\"\nnew_version = \"2.0\"\n", "m.toml", ".");
        // The stub must be exactly PACKAGE_OFFSET bytes. The self-extracting output is this stub
        // followed by the same bytes written to packageOnly.
        WriteBytes(dir / "stub.exe", StubImage());
        options.stubPath = dir / "stub.exe";
        options.outputExe = dir / "out/update.exe";
        options.packageOnly = dir / "out/update.pkg";
        // OutputFolder lists this folder and would fail if it were missing, so it is created
        // before any build.
        std::filesystem::create_directories(std::filesystem::u8path(dir / "out"));
    }

    // Returns the UTF-8 names of everything in "out". An empty result means a build left nothing
    // behind.
    std::vector<std::string> OutputFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir / "out")))
            names.push_back(entry.path().filename().u8string());
        return names;
    }

    // Passes only if BuildPackage throws BuildError with a message containing the fragment. Any
    // other exception escapes and fails the test. Either way, "out" must stay empty, so a refused
    // build may not leave partial output.
    void ExpectBuildFails(const std::string& fragment)
    {
        try {
            BuildPackage(options);
            ADD_FAILURE() << "built";
        } catch (const BuildError& error) {
            EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
        }
        EXPECT_TRUE(OutputFolder().empty()) << "output left behind";
    }

    zevtest::TempDir dir;
    BuildOptions options;
};

// Four builds in total, two modes by two thread counts, all into the same output paths. Each build
// must overwrite the last, and the thread count must not change the counts.
TEST_F(PackageBuildTest, BuildsAPackageThatVerifiesAgainstBothTrees)
{
    for (const char* mode : {"md5", "date-size"}) {
        SCOPED_TRACE(mode);
        options.manifest.header.verificationMode = std::string(mode) == "md5" ? VERIFY_MD5 : VERIFY_DATE_SIZE;
        for (unsigned threads : {1u, 4u}) {
            options.threads = threads;
            BuildSummary summary = BuildPackage(options);
            // app.exe, readme.txt and 設定.ini changed contents; same.bin changed only its time, so
            // it is not an update.
            EXPECT_EQ(summary.updates, 3u);
            EXPECT_EQ(summary.adds, 1u);
            EXPECT_EQ(summary.deletes, 1u);

            ParsedPackage exe = ReadPackageFile(options.outputExe);
            ParsedPackage alone = ReadPackageFile(options.packageOnly);
            EXPECT_TRUE(exe.selfExtracting);
            EXPECT_FALSE(alone.selfExtracting);
            EXPECT_TRUE(exe.digestOk);
            // The executable is the stub's PACKAGE_OFFSET bytes followed by a package identical to
            // the standalone file.
            EXPECT_EQ(zevtest::Read(options.outputExe).substr(PACKAGE_OFFSET), zevtest::Read(options.packageOnly));
            // The stub asks for the default level, and the checksum covers the whole file.
            EXPECT_EQ(exe.executionLevel, "requireAdministrator");
            // The checksum stored in the image must equal the one computed over the finished file.
            EXPECT_EQ(exe.imageChecksum, exe.computedImageChecksum);

            // No exclusions, so every file in both trees is checked.
            VerifyReport report = VerifyPackage(exe, options.oldDir, options.newDir, {});
            EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
            // same.bin and lib/empty.txt are the two files left untouched by the package.
            EXPECT_EQ(report.unchanged, 2u);
        }
    }
}

TEST_F(PackageBuildTest, EntriesCarryCodePage932NamesTimesAndFingerprints)
{
    // Date-size mode makes fingerprints predictable from a time and a size, so the test can
    // rebuild one below.
    options.manifest.header.verificationMode = VERIFY_DATE_SIZE;
    BuildPackage(options);
    const PackageDefinition definition = ReadPackageFile(options.packageOnly).definition;
    ASSERT_EQ(definition.updates.size(), 3u);
    // The two ASCII names come first; the file in the Japanese-named folder follows at index 2.
    EXPECT_EQ(definition.updates[0].name, "app.exe");
    // Names use backslashes and code page 932 bytes, not the UTF-8 of the file system.
    EXPECT_EQ(definition.updates[2].name, Utf8ToCp932("データ\\設定.ini", "name"));
    // The entry carries the new file's time, but its fingerprint describes the old file: time 3
    // and size 8, since "[a]\nb=1\n" is 8 bytes.
    EXPECT_EQ(definition.updates[2].lastWriteTime, SomeTime(13));
    EXPECT_EQ(definition.updates[2].fingerprint, DateSizeFingerprint(SomeTime(3), 8));
    ASSERT_EQ(definition.adds.size(), 1u);
    EXPECT_EQ(definition.adds[0].name, Utf8ToCp932("データ\\新しい.txt", "name"));
    const std::string added = "新規ファイル";  // file contents are stored as they are
    // The UTF-8 bytes of the content are compared unconverted, unlike the name.
    EXPECT_EQ(definition.adds[0].data, Bytes(added.begin(), added.end()));
    EXPECT_EQ(definition.adds[0].lastWriteTime, SomeTime(14));
    ASSERT_EQ(definition.deletes.size(), 1u);
    EXPECT_EQ(definition.deletes[0].name, "lib\\obsolete.dll");
    // The manifest title appears here in code page 932 form.
    EXPECT_EQ(definition.title, "\x90\xBB\x95\x69");

    // The text listing shows names in UTF-8 again, so it is searched with the UTF-8 path.
    const std::string text = DescribePackage(ReadPackageFile(options.outputExe), false);
    EXPECT_NE(text.find("データ\\設定.ini"), std::string::npos) << text;
    EXPECT_NE(text.find("digest: "), std::string::npos);
    const std::string json = DescribePackage(ReadPackageFile(options.outputExe), true);
    // JSON escapes the backslash, so the name appears with a doubled one.
    EXPECT_NE(json.find("\"name\": \"lib\\\\obsolete.dll\""), std::string::npos) << json;
}

// Three separate edits after the build must each give exactly one problem, and a flipped bit must
// spoil the digest.
TEST_F(PackageBuildTest, VerifyFindsEveryKindOfMismatch)
{
    BuildPackage(options);
    const ParsedPackage package = ReadPackageFile(options.packageOnly);
    // The package treats same.bin as unchanged, so new contents in the new tree are a mismatch.
    Write(dir / "new/データ/same.bin", "now different");      // a change the package lacks
    // A new-tree file the package does not mention is the second problem.
    Write(dir / "new/extra.txt", "not in the package");
    // The old readme no longer matches the fingerprint recorded for it; its size changes too, so
    // either mode sees it.
    Write(dir / "old/readme.txt", "version 1 (edited)\n");    // old file no longer matches
    VerifyReport report = VerifyPackage(package, options.oldDir, options.newDir, {});
    ASSERT_EQ(report.problems.size(), 3u);

    // One bit in the middle is enough. ParsePackage reports the bad digest through digestOk
    // instead of throwing.
    Bytes tampered = ReadWholeFile(options.packageOnly);
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_FALSE(ParsePackage(tampered).digestOk);
}

// "*.exe" drops app.exe and "lib" drops the lib folder, so only readme.txt and 設定.ini remain as
// updates. obsolete.dll, the one delete, goes too.
TEST_F(PackageBuildTest, ExclusionsLeaveFilesOut)
{
    options.excludes = {"*.exe", "lib"};
    BuildSummary summary = BuildPackage(options);
    EXPECT_EQ(summary.updates, 2u);
    EXPECT_EQ(summary.deletes, 0u);
    // Verify is given the same exclusions, so the left-out files are not reported as missing.
    VerifyReport report = VerifyPackage(ReadPackageFile(options.packageOnly), options.oldDir, options.newDir, options.excludes);
    EXPECT_TRUE(report.ok());
}

// Each refused tree must throw with its own message fragment and leave "out" empty. The tree and
// options are restored between cases, so the cases stay independent.
TEST_F(PackageBuildTest, RefusedTreesLeaveNoOutput)
{
    // A case has a label, a change made to the tree or the options, and text the error must
    // contain.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string fragment;
    } cases[] = {
        {"new folder", [&] { Write(dir / "new/plugins/x.dll", "x"); }, "cannot create folders"},
        {"case twins", [&] { Write(dir / "new/README.TXT", "x"); }, "differ only in case"},
        {"not in code page 932", [&] { Write(dir / "new/caf\xC3\xA9.txt", "x"); }, "U+00E9"},
        {"reserved character", [&] { Write(dir / "new/a?.txt", "x"); }, "not allowed"},
        {"device name", [&] { Write(dir / "new/lib/aux.txt", "x"); }, "device name"},
        {"path too long", [&] { Write(dir / "new/lib/" + std::string(190, 'n') + ".txt", "x"); },
         "at most " + std::to_string(ZEV_MAX_PATH - 1)},
        {"backup too long", [&] { Write(dir / "old/lib/" + std::string(186, 'o') + ".txt", "x");
                                  // The file is in both trees with different contents, making it
                                  // an update, whose backup path is longer than the 194-character
                                  // name.
                                  Write(dir / "new/lib/" + std::string(186, 'o') + ".txt", "y"); }, "backup path"},
        {"comma folder", [&] { Write(dir / "old/a,b/f.txt", "1"); Write(dir / "new/a,b/f.txt", "2"); }, "folder name with"},
        {"file becomes folder", [&] { Write(dir / "old/lib/x", "1"); Write(dir / "new/lib/x/y", "2"); }, "folder"},
        {"bad stub", [&] { Write(dir / "stub.exe", "short"); }, "exactly " + std::to_string(PACKAGE_OFFSET)},
        {"stub that is no program", [&] { Write(dir / "stub.exe", std::string(PACKAGE_OFFSET, 'S')); }, "no MZ header"},
        {"stub without room for the level",
         [&] { WriteBytes(dir / "stub.exe", StubImageWith("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")); },
         "no room for the execution level \"requireAdministrator\""},
        {"missing tree", [&] { options.newDir = dir / "nowhere"; }, "not a folder"},
    };
    // The fixture's trees are copied to scratch before a case changes them, then copied back
    // afterwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::TempDir scratch;
        std::filesystem::copy(std::filesystem::u8path(dir.path()), std::filesystem::u8path(scratch.path()),
                              std::filesystem::copy_options::recursive);
        // Options are saved because one case points newDir at a folder that does not exist.
        const BuildOptions saved = options;
        c.arrange();
        ExpectBuildFails(c.fragment);
        options = saved;
        // The folder is removed first because std::filesystem::copy with default options reports
        // an error for files that already exist.
        std::filesystem::remove_all(std::filesystem::u8path(dir.path()));
        std::filesystem::copy(std::filesystem::u8path(scratch.path()), std::filesystem::u8path(dir.path()),
                              std::filesystem::copy_options::recursive);
    }
}

// A refused build must not truncate or replace an output file left by an earlier run.
TEST_F(PackageBuildTest, AFailedBuildKeepsAnEarlierOutput)
{
    Write(options.outputExe, "earlier");
    // A new folder is one of the refusals, as the case list shows.
    Write(dir / "new/plugins/x.dll", "x");
    EXPECT_THROW(BuildPackage(options), BuildError);
    EXPECT_EQ(zevtest::Read(options.outputExe), "earlier");
}

// With classic records, the manifest's block size reaches every update record, and the package
// still verifies.
TEST_F(PackageBuildTest, ManifestBlockSizeIsUsedForEveryRecord)
{
    options.manifest.recordFormat = RecordFormat::Classic;
    options.manifest.blockSize = 64;
    BuildPackage(options);
    const ParsedPackage package = ReadPackageFile(options.packageOnly);
    for (const UpdateEntry& entry : package.definition.updates)
        EXPECT_EQ(DecodeRecord(entry.record.data(), entry.record.size(), nullptr).blockSize, 64u);
    EXPECT_TRUE(VerifyPackage(package, options.oldDir, options.newDir, {}).ok());
}

// Added files that a record makes smaller are stored as one, and only they raise the format version.
TEST_F(PackageBuildTest, RecordFormatChoosesTheRecordsAndHowAddedFilesAreStored)
{
    // 60003 bytes of repetition, a file a record can shrink far below its raw size.
    Write(dir / "new/lib/table.dat", std::string(60000, 'z') + "end", SomeTime(16));
    for (RecordFormat format : {RecordFormat::Compact, RecordFormat::Classic}) {
        const bool compact = format == RecordFormat::Compact;
        SCOPED_TRACE(compact ? "compact" : "classic");
        options.manifest.recordFormat = format;
        BuildPackage(options);
        const ParsedPackage package = ReadPackageFile(options.packageOnly);
        const PackageDefinition& definition = package.definition;
        // Only the compact build stores an added file as a record, so only it raises the format
        // version.
        EXPECT_EQ(definition.formatVersion, compact ? PACKAGE_ADD_STORAGE_VERSION : PACKAGE_LAUNCH_VERSION);
        for (const UpdateEntry& entry : definition.updates) {
            SCOPED_TRACE(entry.name);
            const RecordKind kind = DecodeRecord(entry.record.data(), entry.record.size(), nullptr).kind;
            if (!compact) {
                EXPECT_EQ(kind, RecordKind::Classic);
                continue;
            }
            // A compact package holds the compact record, or a classic one smaller than a small one.
            std::string path = Cp932ToUtf8(entry.name);
            std::replace(path.begin(), path.end(), '\\', '/');
            const Bytes compactRecord =
                EncodeCompactRecord(ReadWholeFile(dir / ("old/" + path)), ReadWholeFile(dir / ("new/" + path)));
            // A classic record in a compact package is kept only when smaller than the compact
            // one, and only for small records under 512 bytes.
            if (kind == RecordKind::Classic) {
                EXPECT_LT(entry.record.size(), compactRecord.size());
                EXPECT_LT(compactRecord.size(), 512u);
            } else {
                EXPECT_EQ(kind, RecordKind::Compact);
                EXPECT_TRUE(entry.record == compactRecord);
            }
        }
        ASSERT_EQ(definition.adds.size(), 2u);
        // lib\table.dat sorts before the Japanese-named folder's file, so it is adds[0].
        EXPECT_EQ(definition.adds[0].name, "lib\\table.dat");
        EXPECT_EQ(definition.adds[0].storage, compact ? ADD_STORAGE_RECORD : ADD_STORAGE_RAW);
        // As a record, the 60003-byte file is stored in fewer bytes; stored raw, it keeps all
        // 60003.
        EXPECT_EQ(definition.adds[0].data.size() < 60003u, compact);
        EXPECT_EQ(definition.adds[1].storage, ADD_STORAGE_RAW);  // a record would be larger than its 18 bytes
        VerifyReport report = VerifyPackage(package, options.oldDir, options.newDir, {});
        EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
        // A classic package written again from its parsed definition must match the file byte for
        // byte.
        if (!compact) {
            // Nothing of the newer layout: the package is what the writer makes of its contents.
            EXPECT_EQ(WritePackage(definition), ReadWholeFile(options.packageOnly));
        }

        const std::string text = DescribePackage(package, false);
        const std::string json = DescribePackage(package, true);
        const std::string kind = compact ? "compact" : "classic";
        // Record lines are indented four spaces under the entry name and show the record kind.
        EXPECT_NE(text.find("    " + kind + " record "), std::string::npos) << text;
        EXPECT_NE(text.find(compact ? "    compact " : "    raw 60003 bytes"), std::string::npos) << text;
        EXPECT_NE(text.find(", ratio 0."), std::string::npos) << text;
        EXPECT_NE(json.find("\"kind\": \"" + kind + "\", \"record_offset\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"kind\": \"raw\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"ratio\": "), std::string::npos) << json;
    }
    // Without an added file worth a record, compact records keep the version of classic packages.
    std::filesystem::remove(std::filesystem::u8path(dir / "new/lib/table.dat"));
    options.manifest.recordFormat = RecordFormat::Compact;
    BuildPackage(options);
    EXPECT_EQ(ReadPackageFile(options.packageOnly).definition.formatVersion, PACKAGE_LAUNCH_VERSION);
}

// Bytes a coder cannot shrink on their own, as a real library's code looks to it.
std::string Noise(size_t size, uint32_t seed)
{
    // The uint32_t arithmetic wraps modulo 2^32; each output byte is bits 16 to 23 of the state,
    // and each seed gives its own stream.
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return out;
}

std::string Edited(std::string text)
{
    // The length stays the same while a byte every 4001 is flipped. For 50000 bytes, that means 13
    // bytes, at 500, 4501, and so on up to 48512.
    for (size_t i = 500; i < text.size(); i += 4001) text[i] ^= 0x5A;
    return text;
}

// An added file with a version in its name is stored against its older self, whether the update
// removes that file, replaces it or keeps it; a kept base is listed to be verified. Verify
// rebuilds each against the old tree, inspect names the base.
TEST_F(PackageBuildTest, RenamedAndVersionNumberedFilesAreStoredAgainstTheirBase)
{
    // Three unrelated noise files, so any saving in an added file can only come from its base.
    const std::string foo = Noise(50000, 1), bar = Noise(40000, 2), baz = Noise(30000, 3);
    Write(dir / "old/lib/libfoo-8.17.2.dll", foo, SomeTime(20));   // removed
    Write(dir / "new/lib/libfoo-8.17.3.dll", Edited(foo), SomeTime(21));
    Write(dir / "old/lib/libbar.dll", bar, SomeTime(22));          // updated
    Write(dir / "new/lib/libbar.dll", bar + "more", SomeTime(23));
    Write(dir / "new/lib/libbar-2.dll", Edited(bar), SomeTime(24));
    Write(dir / "old/lib/libbaz-1.dll", baz, SomeTime(25));        // kept
    Write(dir / "new/lib/libbaz-1.dll", baz, SomeTime(25));
    Write(dir / "new/lib/libbaz-2.dll", Edited(baz), SomeTime(26));
    // Both modes are built, because a kept base's fingerprint depends on the mode.
    for (uint8_t mode : {uint8_t(VERIFY_MD5), uint8_t(VERIFY_DATE_SIZE)}) {
        SCOPED_TRACE(testing::Message() << "verification mode " << int(mode));
        options.manifest.header.verificationMode = mode;
        BuildPackage(options);
        const ParsedPackage package = ReadPackageFile(options.packageOnly);
        const PackageDefinition& definition = package.definition;
        EXPECT_EQ(definition.formatVersion, PACKAGE_ADD_BASE_VERSION);
        // Each added file maps to the base name it must be stored against.
        const std::map<std::string, std::string> expected = {{"lib\\libfoo-8.17.3.dll", "lib\\libfoo-8.17.2.dll"},
                                                             {"lib\\libbar-2.dll", "lib\\libbar.dll"},
                                                             {"lib\\libbaz-2.dll", "lib\\libbaz-1.dll"}};
        for (const AddEntry& add : definition.adds) {
            auto base = expected.find(add.name);
            // Adds without a base here, such as 新しい.txt, are skipped.
            if (base == expected.end()) continue;
            SCOPED_TRACE(add.name);
            ASSERT_EQ(add.storage, ADD_STORAGE_BASE_RECORD);
            // BaseName gives a null pointer when the index names no file, so it is checked before
            // use.
            ASSERT_NE(BaseName(definition, add.baseIndex), nullptr);
            EXPECT_EQ(*BaseName(definition, add.baseIndex), base->second);
            // Under 1000 bytes for files of 30000 to 50000 noise bytes: almost all content comes
            // from the base.
            EXPECT_LT(add.data.size(), 1000u);
        }
        // libbaz-1.dll is unchanged, so it has no update entry; it is listed as kept so verify can
        // check the base.
        ASSERT_EQ(definition.kept.size(), 1u);
        EXPECT_EQ(definition.kept[0].name, "lib\\libbaz-1.dll");
        const Bytes bazBytes(baz.begin(), baz.end());
        EXPECT_EQ(definition.kept[0].fingerprint,
                  mode == VERIFY_MD5 ? Md5Of(bazBytes) : DateSizeFingerprint(SomeTime(25), uint32_t(baz.size())));
        VerifyReport report = VerifyPackage(package, options.oldDir, options.newDir, {});
        EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
        // The definition, base indices and kept list included, writes back to the same bytes.
        EXPECT_EQ(WritePackage(definition), ReadWholeFile(options.packageOnly));

        const std::string text = DescribePackage(package, false);
        EXPECT_NE(text.find("\n    base lib\\libfoo-8.17.2.dll\n"), std::string::npos) << text;
        EXPECT_NE(text.find("kept (verified as bases): 1\n  lib\\libbaz-1.dll\n"), std::string::npos) << text;
        EXPECT_NE(DescribePackage(package, true).find("\"base\": \"lib\\\\libbar.dll\""), std::string::npos);
    }

    // A base that is not the old tree's file is found out by verify.
    Write(dir / "old/lib/libbaz-1.dll", Edited(baz), SomeTime(25));
    // The last build used date-size mode, and the edit keeps size and time, so the kept
    // fingerprint still matches; verify must notice from the contents.
    VerifyReport report = VerifyPackage(ReadPackageFile(options.packageOnly), options.oldDir, options.newDir, {});
    EXPECT_FALSE(report.ok());
}

// An added program is stored with its branches made absolute, an added text file is not; verify
// rebuilds both, inspect says which record has the filter on.
TEST_F(PackageBuildTest, AnAddedProgramHasItsBranchesMadeAbsolute)
{
    // A generated program image stored as a new file, so it is an add with no old copy.
    WriteBytes(dir / "new/lib/tool.exe", BuildProgramImage(kProgramPe32, 0, 0, 1000), SomeTime(17));
    std::string notes;
    // Keeps appending until the text reaches at least 30000 bytes. The text names E8 and E9 only
    // as characters, so the branch flag must not be set for it.
    for (int i = 0; notes.size() < 30000; ++i) notes += "note " + std::to_string(i % 50) + ": call E8 E9\n";
    Write(dir / "new/lib/notes.txt", notes, SomeTime(18));
    BuildPackage(options);
    const ParsedPackage package = ReadPackageFile(options.packageOnly);
    size_t seen = 0;
    for (const AddEntry& add : package.definition.adds) {
        if (add.name != "lib\\tool.exe" && add.name != "lib\\notes.txt") continue;
        SCOPED_TRACE(add.name);
        ++seen;
        ASSERT_EQ(add.storage, ADD_STORAGE_RECORD);
        // Byte 10 of a compact record holds its flags; only the program gets the branch flag.
        EXPECT_EQ(add.data[10] & COMPACT_FLAG_BRANCHES, add.name == "lib\\tool.exe" ? COMPACT_FLAG_BRANCHES : 0);
    }
    EXPECT_EQ(seen, 2u);
    VerifyReport report = VerifyPackage(package, options.oldDir, options.newDir, {});
    EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
    // Said once, on the line of the program's record, the one after its name.
    const std::string text = DescribePackage(package, false);
    // The record line is the one after the name, so the flag text must appear once and fall
    // between that line's start and end.
    const size_t tool = text.find("  lib\\tool.exe\n");
    ASSERT_NE(tool, std::string::npos) << text;
    const size_t recordLine = text.find('\n', tool) + 1;
    const size_t filtered = text.find(", branches absolute");
    EXPECT_NE(filtered, std::string::npos) << text;
    EXPECT_EQ(text.find(", branches absolute", filtered + 1), std::string::npos) << text;
    EXPECT_GT(filtered, recordLine);
    EXPECT_LT(filtered, text.find('\n', recordLine)) << text;
    EXPECT_NE(DescribePackage(package, true).find("\"branches\": true"), std::string::npos);
}

// Changed bitcode is rebuilt from the old file read at every bit offset: verify replays it, inspect
// says so on its record's line.
TEST_F(PackageBuildTest, ChangedBitcodeIsReadAtEveryBitOffset)
{
    // 30000 random bytes as bitcode, then 5 bits inserted at bit 70000. Everything after that
    // point moves off byte boundaries.
    const Bytes bitcode = zevtest::AsBitcode(zevtest::RandomBytes(30000, 41));
    WriteBytes(dir / "old/lib/module.bc", bitcode, SomeTime(19));
    WriteBytes(dir / "new/lib/module.bc", zevtest::WithBitsInserted(bitcode, {{70000, 5}}), SomeTime(20));
    BuildPackage(options);
    const ParsedPackage package = ReadPackageFile(options.packageOnly);
    const auto update = std::find_if(package.definition.updates.begin(), package.definition.updates.end(),
                                     [](const UpdateEntry& entry) { return entry.name == "lib\\module.bc"; });
    ASSERT_NE(update, package.definition.updates.end());
    // The flags byte equals the shifted-old flag alone, with no other flag set.
    EXPECT_EQ(update->record[10], COMPACT_FLAG_SHIFTED_OLD);
    EXPECT_LT(update->record.size(), 1000u);
    VerifyReport report = VerifyPackage(package, options.oldDir, options.newDir, {});
    EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
    const std::string text = DescribePackage(package, false);
    const size_t name = text.find("  lib\\module.bc\n");
    ASSERT_NE(name, std::string::npos) << text;
    const size_t said = text.find(", old file at every bit offset");
    EXPECT_GT(said, name) << text;
    // The note must sit on the record's line, which ends at the second newline after the name.
    EXPECT_LT(said, text.find('\n', text.find('\n', name) + 1)) << text;
    EXPECT_NE(DescribePackage(package, true).find("\"shifted_old\": true"), std::string::npos);
}

// Verify must rebuild each added file from its stored record and reject records that are wrong,
// cut short or that copy from an old file.
TEST_F(PackageBuildTest, VerifyReplaysAddedFilesStoredAsRecords)
{
    Write(dir / "new/lib/table.dat", std::string(60000, 'z'), SomeTime(16));
    BuildPackage(options);
    const ParsedPackage built = ReadPackageFile(options.packageOnly);
    // 60000 repeated bytes make the record the smaller choice, and lib\table.dat sorts first among
    // the adds.
    ASSERT_EQ(built.definition.adds[0].storage, ADD_STORAGE_RECORD);
    struct Case { const char* name; Bytes record; const char* problem; };
    const Bytes& stored = built.definition.adds[0].data;
    // Half the stored record, so decoding runs out of input.
    const Bytes cut(stored.begin(), stored.begin() + long(stored.size() / 2));
    const Case cases[] = {
        {"another file's record", EncodeCompactRecord(Bytes(), Bytes(60000, 'y')), "does not make the new file"},
        {"cut short", cut, "record refused"},
        {"copies from an old file", EncodeCompactRecord(Bytes(60000, 'z'), Bytes(60000, 'z')), "record refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy of the built package, so replaced records do not carry over
        // between cases.
        ParsedPackage package = built;
        package.definition.adds[0].data = c.record;
        VerifyReport report = VerifyPackage(package, options.oldDir, options.newDir, {});
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_NE(report.problems[0].find(c.problem), std::string::npos) << report.problems[0];
    }
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

// A record-stored add needs a version with storage bytes. Without one, the writer throws before
// handing any bytes to the sink.
TEST(PackageWriter, StoresAddedRecordsOnlyWhereTheVersionHasStorageBytes)
{
    PackageDefinition definition;
    definition.adds.push_back(
        {"a", 1, EncodeCompactRecord(Bytes(), Bytes(100, 'a')), std::string(), 0, ADD_STORAGE_RECORD});
    size_t written = 0;
    EXPECT_THROW(WritePackageTo(definition, [&](const uint8_t*, size_t size) { written += size; }),
                 std::invalid_argument);
    EXPECT_EQ(written, 0u);

    definition.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
    Bytes package = WritePackage(definition);
    EXPECT_EQ(ParsePackage(package).definition.adds[0].storage, ADD_STORAGE_RECORD);
    // The storage byte is the last byte of the tables; a kind no updater reads is refused.
    const size_t storage = size_t(ParsePackage(package).headerSize) - 1;
    ASSERT_EQ(package[storage], ADD_STORAGE_RECORD);
    package[storage] = 2;
    // Resealed, so the only thing wrong is the unknown storage kind, which the error must name by
    // its 1-based entry.
    ResealPackage(package);
    try {
        ParsePackage(package);
        ADD_FAILURE() << "accepted";
    } catch (const PackageError& error) {
        EXPECT_NE(std::string(error.what()).find("add entry 1: storage kind 2"), std::string::npos) << error.what();
    }
}

// Too-large offsets must be refused before any byte reaches the sink, and the error must name the
// file in UTF-8.
TEST(PackageWriter, RefusesOffsetsPast2GiBNamingTheFileBeforeWriting)
{
    PackageDefinition definition;
    definition.title = "T";
    AddEntry big;
    big.name = "\x83\x66\x81\x5B\x83\x5E.bin";  // データ.bin
    big.sourcePath = "/nonexistent/never-read";
    // 0x7FFF0000 is 64 KiB short of 2 GiB. Two of them come to 4294836224 bytes, well past 2^31 =
    // 2147483648.
    big.sourceSize = 0x7FFF0000u;
    definition.adds.push_back(big);
    definition.adds.push_back(big);
    size_t written = 0;
    try {
        WritePackageTo(definition, [&](const uint8_t*, size_t size) { written += size; });
        FAIL() << "accepted";
    } catch (const std::length_error& error) {
        EXPECT_NE(std::string(error.what()).find("データ.bin"), std::string::npos) << error.what();
    }
    // Nothing was written, so the size check happens before output starts.
    EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace zev
