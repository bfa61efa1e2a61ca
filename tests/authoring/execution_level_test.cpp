// The execution level zevpack writes into the stub's manifest resource, read back through the
// image's resource directory; the image checksum over the whole update; stubs that cannot take a
// level, and images whose headers point anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "authoring/lib/execution_level.h"
#include "authoring/lib/package_build.h"
#include "authoring/lib/package_listing.h"
#include "authoring_test_support.h"

namespace zev {
namespace {

const ExecutionLevel kLevels[] = {ExecutionLevel::Administrator, ExecutionLevel::Highest, ExecutionLevel::Invoker};

std::string ManifestText(const Bytes& image)
{
    FileRange range;
    if (!FindImageResource(image, kManifestResourceType, kProgramManifestId, &range)) return "";
    return std::string(image.begin() + range.offset, image.begin() + range.offset + range.size);
}

// The stub's manifest after a level is written: the element with the level's value, the rest as it was.
void ExpectLevelWritten(const Bytes& before, const Bytes& after, ExecutionLevel level)
{
    ASSERT_EQ(after.size(), before.size());
    const std::string old = ManifestText(before), written = ManifestText(after);
    ASSERT_EQ(written.size(), old.size()) << "the manifest keeps its size";
    const std::string element = "<requestedExecutionLevel level=\"" + std::string(ExecutionLevelValue(level)) + "\"";
    const size_t at = written.find(element);
    ASSERT_NE(at, std::string::npos) << written;
    // Blanks up to the next attribute, which is where it was; everything else is unchanged.
    const size_t next = written.find("uiAccess=\"false\"/>", at);
    ASSERT_NE(next, std::string::npos);
    EXPECT_EQ(next, old.find("uiAccess=\"false\"/>"));
    EXPECT_EQ(written.find_first_not_of(' ', at + element.size()), next);
    EXPECT_EQ(written.substr(0, at), old.substr(0, at));
    EXPECT_EQ(written.substr(next), old.substr(next));
    EXPECT_EQ(ReadExecutionLevel(after), ExecutionLevelValue(level));
}

// Every level written over the stub's own, and over each other.
void ExpectEveryLevelFits(const Bytes& stub)
{
    ASSERT_EQ(stub.size(), PACKAGE_OFFSET);
    EXPECT_EQ(ReadExecutionLevel(stub), "asInvoker");
    for (ExecutionLevel level : kLevels) {
        SCOPED_TRACE(ExecutionLevelName(level));
        Bytes written = stub;
        WriteExecutionLevel(written, level);
        ExpectLevelWritten(stub, written, level);
        for (ExecutionLevel earlier : kLevels) {
            Bytes twice = stub;
            WriteExecutionLevel(twice, earlier);
            WriteExecutionLevel(twice, level);
            EXPECT_EQ(twice, written);
        }
    }
}

TEST(ExecutionLevel, EveryLevelFitsTheStubsManifest) { ExpectEveryLevelFits(zevtest::StubImage()); }

// The stub this tree built (ZEV_STUB, set where the suite runs beside a stub), as zevpack ships it.
TEST(ExecutionLevel, TheBuiltStubTakesEveryLevel)
{
    const char* path = std::getenv("ZEV_STUB");
    if (!path) GTEST_SKIP() << "ZEV_STUB names no built stub here";
    ExpectEveryLevelFits(ReadWholeFile(path));
}

TEST(ExecutionLevel, StubsThatCannotTakeALevelAreRefused)
{
    struct Case {
        const char* what;
        Bytes stub;
        ExecutionLevel level;
        const char* message;
    } cases[] = {
        {"no program", Bytes(PACKAGE_OFFSET, 'S'), ExecutionLevel::Invoker, "no MZ header"},
        {"no level", zevtest::StubImageWith("<assembly/>"), ExecutionLevel::Invoker, "names no execution level"},
        {"level outside the element", zevtest::StubImageWith("<requestedExecutionLevel/> level=\"asInvoker\""),
         ExecutionLevel::Invoker, "names no execution level"},
        {"room only in an attribute whose name ends in level",
         zevtest::StubImageWith("<requestedExecutionLevel xlevel=\"asInvoker\"        level=\"x\"/>"),
         ExecutionLevel::Highest, "no room"},
        {"no room", zevtest::StubImageWith("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
         ExecutionLevel::Highest, "no room for the execution level \"highestAvailable\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stub = c.stub;
        try {
            WriteExecutionLevel(stub, c.level);
            ADD_FAILURE() << "accepted";
        } catch (const ImageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(stub, c.stub) << "nothing written";
    }

    // Exactly the room the stub's value and blanks leave: a level as long fits, one byte more not.
    Bytes tight = zevtest::StubImageWith("<requestedExecutionLevel level=\"asInvoker\"        uiAccess=\"false\"/>");
    WriteExecutionLevel(tight, ExecutionLevel::Highest);  // 16 bytes: 9 + 7 blanks (one kept)
    EXPECT_EQ(ManifestText(tight), "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>");
    Bytes short1 = zevtest::StubImageWith("<requestedExecutionLevel level=\"asInvoker\"       uiAccess=\"false\"/>");
    EXPECT_THROW(WriteExecutionLevel(short1, ExecutionLevel::Highest), ImageError);
    // With no attribute after it, every blank up to the element's end is room.
    Bytes last = zevtest::StubImageWith("<requestedExecutionLevel level=\"asInvoker\"       />");
    WriteExecutionLevel(last, ExecutionLevel::Highest);
    EXPECT_EQ(ManifestText(last), "<requestedExecutionLevel level=\"highestAvailable\"/>");
}

// Headers that point outside the image or at each other are refused, never read past.
TEST(ExecutionLevel, BrokenImagesAreRefusedWithoutReadingPastThem)
{
    const Bytes stub = zevtest::StubImage();
    auto put32 = [](Bytes& image, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
    };
    // Offsets in the image StubImage makes: the PE header, the resource directory entry, the
    // section header, the resource tree.
    const size_t pe = 0x80, directory = pe + 24 + 96 + 16, section = pe + 24 + 224, resources = 0x400;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"PE header past the end", 0x3C, 0xFFFFFFF0u},
        {"PE header at the last bytes", 0x3C, PACKAGE_OFFSET - 2},
        {"no PE signature", pe, 0x12345678},
        {"unknown optional header", pe + 24, 0x0107},
        {"sections past the end", pe + 20, 0xFFFF},
        {"resources outside every section", directory, 0x9000},
        {"resources longer than their section", directory + 4, 0x100000},
        {"section stored past the end", section + 20, 0xFFFFFF00u},
        {"type directory outside the resources", resources + 20, 0x80000000u | 0xFFFFFF},
        {"name directory outside the resources", resources + 0x18 + 20, 0x80000000u | 0x7FFFFFF0},
        {"data entry outside the resources", resources + 0x30 + 20, 0xFFFFF0},
        {"data outside the section", resources + 0x48, 0x7FFFFFFF},
        {"data longer than the section", resources + 0x4C, 0x10000},
        {"entries past the resources", resources + 14, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = stub;
        put32(image, c.at, c.value);
        if (c.at == pe + 20 || c.at == pe + 24 || c.at == resources + 14) {
            image[c.at + 2] = stub[c.at + 2];  // a 16-bit field: its neighbour stays
            image[c.at + 3] = stub[c.at + 3];
        }
        bool refused = false;
        try {
            ReadExecutionLevel(image);
            Bytes written = image;
            WriteExecutionLevel(written, ExecutionLevel::Invoker);
        } catch (const ImageError&) {
            refused = true;
        }
        EXPECT_TRUE(refused);
    }
    // Cut short anywhere in its headers or resources.
    for (size_t size : {size_t(0), size_t(1), size_t(0x3E), pe + 3, pe + 30, section + 10, resources + 0x20,
                        resources + 0x60}) {
        SCOPED_TRACE(size);
        const Bytes cut(stub.begin(), stub.begin() + size);
        EXPECT_THROW(ReadExecutionLevel(cut), ImageError);
    }
}

// Words added with end-around carry, the field counted as zero, plus the length; the same in pieces.
TEST(ExecutionLevel, ChecksumAddsWordsWithCarryAndTheLength)
{
    struct Case {
        Bytes data;
        size_t field;
        uint32_t expected;
    } cases[] = {
        {{}, 100, 0},
        {{0x01, 0x02, 0x03}, 100, 0x0201 + 0x0003 + 3},
        {{0xFF, 0xFF, 0x02, 0x00}, 100, 0x0002 + 4},                  // 0x10001 folds to 2
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, 100, 0x0001 + 6},      // 0x1FFFF folds to 0x10000, then 1
        {{0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x20, 0x00}, 2, 0x30 + 8},  // the field is skipped
    };
    for (const Case& c : cases) {
        ImageChecksum whole(c.field);
        whole.Add(c.data.data(), c.data.size());
        EXPECT_EQ(whole.Value(), c.expected);
        for (size_t split = 0; split <= c.data.size(); ++split) {
            ImageChecksum pieces(c.field);
            pieces.Add(c.data.data(), split);
            pieces.Add(c.data.data() + split, c.data.size() - split);
            EXPECT_EQ(pieces.Value(), c.expected) << "split at " << split;
        }
    }
}

// zevpack build writes the manifest's level and the checksum of the whole update; inspect shows both.
TEST(ExecutionLevel, BuildWritesTheLevelAndInspectShowsIt)
{
    zevtest::TempDir dir;
    zevtest::Write(dir / "old/a.txt", "one");
    zevtest::Write(dir / "new/a.txt", "two");
    zevtest::WriteBytes(dir / "stub.exe", zevtest::StubImage());
    for (ExecutionLevel level : kLevels) {
        SCOPED_TRACE(ExecutionLevelName(level));
        BuildOptions options;
        options.oldDir = dir / "old";
        options.newDir = dir / "new";
        options.manifest = ParseManifest("title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nexecution_level = \"" +
                                             std::string(ExecutionLevelName(level)) + "\"\n",
                                         "m.toml", ".");
        options.stubPath = dir / "stub.exe";
        options.outputExe = dir / "update.exe";
        BuildPackage(options);

        const Bytes exe = ReadWholeFile(options.outputExe);
        Bytes stub = zevtest::StubImage();
        WriteExecutionLevel(stub, level);
        const size_t field = ImageChecksumOffset(stub);
        EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + field, exe.begin()));
        EXPECT_TRUE(std::equal(stub.begin() + field + 4, stub.end(), exe.begin() + field + 4));
        EXPECT_EQ(StoredImageChecksum(exe), ComputeImageChecksum(exe));
        EXPECT_NE(StoredImageChecksum(exe), ComputeImageChecksum(stub)) << "the package is covered too";

        const ParsedPackage parsed = ParsePackage(exe);
        const std::string text = DescribePackage(parsed, false);
        EXPECT_NE(text.find("execution level: " + std::string(ExecutionLevelName(level)) + " (" +
                            ExecutionLevelValue(level) + ")\nimage checksum: "),
                  std::string::npos)
            << text;
        char checksum[64];
        std::snprintf(checksum, sizeof checksum, "\nimage checksum: 0x%08X (ok)\n", unsigned(StoredImageChecksum(exe)));
        EXPECT_NE(text.find(checksum), std::string::npos) << text;
        const std::string json = DescribePackage(parsed, true);
        EXPECT_NE(json.find("\"execution_level\": \"" + std::string(ExecutionLevelName(level)) + "\""),
                  std::string::npos);
        EXPECT_NE(json.find("\"image_checksum_ok\": true"), std::string::npos);
    }
}

}  // namespace
}  // namespace zev
