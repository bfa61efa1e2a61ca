// Which old file an added file is stored against: names that differ only in their version, renames
// within a family of files, files renamed or moved under unrelated names found by their content,
// and the pairs that must not match.
#include <gtest/gtest.h>

#include "authoring/lib/base_finder.h"
#include "tests/authoring/authoring_test_support.h"

namespace zev {
namespace {

TEST(BaseFinder, SkeletonTakesTheVersionOutOfAName)
{
    const struct { const char* name; const char* skeleton; } cases[] = {
        {"libfoo-8.17.2.dll", "libfoo"},
        {"LibFoo_8_17_3.DLL", "libfoo"},
        {"app v2.1+build7.exe", "appvbuild"},
        {"README", "readme"},
        {".hidden", "hidden"},
        {"1.2.3.txt", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NameSkeleton(c.name), c.skeleton) << c.name;
}

TEST(BaseFinder, PairsOfNamesThatMatchAndThatDoNot)
{
    const struct {
        const char* added;
        const char* old;
        uint64_t addedSize, oldSize;
        bool match;
    } cases[] = {
        {"libfoo-8.17.3.dll", "libfoo-8.17.2.dll", 147000, 146500, true},
        {"bin/libfoo-8.17.3.dll", "lib/libfoo-8.17.2.dll", 1000, 1000, true},   // moved as well
        {"node-v20.1.0-win-x64.exe", "node-v18.9.1-win-x64.exe", 900, 800, true},
        {"Qt6Core.dll", "Qt5Core.dll", 6000, 5000, true},
        {"libfoo-8.17.3.DLL", "LIBFOO-8.17.2.dll", 100, 100, true},          // case aside
        {"libfooplugin-2.dll", "libfoo-plugin-1.dll", 100, 100, true},       // separators go
        {"bin/libfoo-plugins-2.dll", "bin/libfoo-plugin-1.dll", 100, 100, true},  // an edit apart
        {"bin/libfoo-plugins-2.dll", "lib/libfoo-plugin-1.dll", 100, 100, false}, // ... in another folder
        {"libfoo-8.17.3.dll", "libfoo-8.17.2.so", 100, 100, false},          // another extension
        {"libfoo-8.17.3.dll", "libbar-8.17.2.dll", 100, 100, false},         // another library
        {"libfoo-8.17.3.dll", "libfoo-8.17.2.dll", 100, 201, false},         // sizes too far apart
        {"libfoo-8.17.3.dll", "libfoo-8.17.2.dll", 0, 0, false},             // nothing to rebuild
        {"1.2.3.dat", "1.2.2.dat", 100, 100, false},                           // no name left to compare
        {"a.txt", "b.txt", 100, 100, false},
    };
    for (const auto& c : cases) {
        const std::vector<BaseCandidate> old = {{c.old, c.oldSize}};
        EXPECT_EQ(FindBase(c.added, c.addedSize, old), c.match ? 0 : -1) << c.added << " <- " << c.old;
    }
}

// Among several candidates: the closest name first, then the same folder, then the closest size.
// Names an edit or more apart are looked for only in the added file's folder, and only where it
// holds few files of the extension.
TEST(BaseFinder, TheClosestCandidateWins)
{
    const std::vector<BaseCandidate> old = {
        {"other/libfoo-1.dll", 1000},
        {"bin/libfoo-1.dll", 1900},
        {"bin/libfoo-2.dll", 1100},
        {"bin/libfoox-1.dll", 1000},
        {"bin/libfoo-1.txt", 1000},
    };
    EXPECT_EQ(FindBase("bin/libfoo-3.dll", 1000, old), 2);
    EXPECT_EQ(FindBase("other/libfoo-3.dll", 1000, old), 0);
    EXPECT_EQ(FindBase("bin/libfoox-3.dll", 1000, old), 3);
    EXPECT_EQ(FindBase("bin/libfoo-3.txt", 1000, old), 4);
    EXPECT_EQ(FindBase("bin/libfoo-plugin-3.dll", 1000, old), -1);

    std::vector<BaseCandidate> crowded = {{"bin/libfoo-plugin-1.dll", 1000}};
    EXPECT_EQ(FindBase("bin/libfoo-plugins-3.dll", 1000, crowded), 0);
    while (crowded.size() <= BaseFinder::kMostFuzzyCandidates)
        crowded.push_back({"bin/other" + std::to_string(crowded.size()) + "x.dll", 1000});
    EXPECT_EQ(FindBase("bin/libfoo-plugins-3.dll", 1000, crowded), -1);
    EXPECT_EQ(FindBase("bin/libfoo-plugin-3.dll", 1000, crowded), 0);  // the same name still found
}

Bytes Changed(Bytes bytes, size_t every)
{
    for (size_t i = every / 2; i < bytes.size(); i += every) bytes[i] ^= 0x21;
    return bytes;
}

Bytes WithHead(const char* head, Bytes bytes)
{
    std::copy(head, head + std::strlen(head), bytes.begin());
    return bytes;
}

TEST(BaseFinder, ContentKindIsTheFormatOrElseTheExtension)
{
    const struct { const char* head; const char* name; const char* kind; } cases[] = {
        {"MZ\x90", "core.dll", "<pe>"},
        {"MZ", "bin/engine.node", "<pe>"},
        {"\x7f" "ELF", "libfoo.so.1", "<elf>"},
        {"PK\x03\x04", "app.jar", "<zip>"},
        {"PK\x03", "notes.TXT", ".txt"},  // cut short: the extension decides
        {"abcd", "bin/README", "."},
        {"", "data.tar.gz", ".gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentKind(reinterpret_cast<const uint8_t*>(c.head), std::strlen(c.head), c.name), c.kind) << c.name;
}

// One added file against a few old ones written to disk: which one its content finds, if any.
TEST(BaseFinder, ContentFindsRenamedFiles)
{
    const Bytes core = zevtest::RandomBytes(60000, 1);
    const Bytes pe = WithHead("MZ", zevtest::RandomBytes(40000, 2));
    const struct {
        const char* what;
        std::vector<std::pair<const char*, Bytes>> old;
        const char* added;
        Bytes addedData;
        long base;
    } cases[] = {
        {"renamed to an unrelated name", {{"bin/other.dll", zevtest::RandomBytes(60000, 3)}, {"bin/core.dll", core}},
         "bin/engine.dll", Changed(core, 500), 1},
        {"moved to another folder as well", {{"lib/core.dll", core}, {"bin/util.dll", zevtest::RandomBytes(50000, 4)}},
         "bin/engine.dll", Changed(core, 700), 0},
        {"the most alike of two", {{"a/one.dat", Changed(core, 40)}, {"b/two.dat", Changed(core, 900)}},
         "c/three.dat", core, 1},
        {"an executable under another extension", {{"core.dll", pe}}, "core.node", Changed(pe, 800), 0},
        {"another extension", {{"core.dat", core}}, "engine.bin", core, -1},
        {"the same extension in another case", {{"CORE.DAT", core}}, "engine.dat", core, 0},
        {"sizes more than twice apart", {{"core.dat", core}}, "engine.dat",
         Bytes(core.begin(), core.begin() + 29000), -1},
        {"unrelated content", {{"core.dll", core}}, "engine.dll", zevtest::RandomBytes(60000, 5), -1},
        {"too small to be read", {{"a.txt", Bytes(core.begin(), core.begin() + 500)}}, "b.txt",
         Bytes(core.begin(), core.begin() + 500), -1},
    };
    for (const auto& c : cases) {
        zevtest::TempDir temp;
        std::vector<BaseCandidate> old;
        for (const auto& [name, data] : c.old) {
            zevtest::WriteBytes(temp / ("old/" + std::string(name)), data);
            old.push_back({name, data.size(), temp / ("old/" + std::string(name))});
        }
        zevtest::WriteBytes(temp / "new/added", c.addedData);
        const BaseCandidate added = {c.added, c.addedData.size(), temp / "new/added"};
        EXPECT_EQ(FindBasesByContent(old, {added}), std::vector<long>{c.base}) << c.what;
    }
}

// A name that finds a base still wins, as it always did, even where the content is unrelated: the
// caller keeps the record only if it is smaller. Content is asked only for the files names leave.
TEST(BaseFinder, ContentLeavesWhatNamesFindAndMissesNothing)
{
    zevtest::TempDir temp;
    const Bytes core = zevtest::RandomBytes(30000, 6);
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"bin/libfoo-1.dll", zevtest::RandomBytes(30000, 7)},
        {"bin/core.dll", core},
        {"bin/empty.dll", Bytes()},
    };
    std::vector<BaseCandidate> old;
    for (const auto& [name, data] : files) {
        zevtest::WriteBytes(temp / name, data);
        old.push_back({name, data.size(), temp / name});
    }
    EXPECT_EQ(FindBase("bin/libfoo-2.dll", 30000, old), 0);
    zevtest::WriteBytes(temp / "new/engine.dll", Changed(core, 1000));
    zevtest::WriteBytes(temp / "new/small.dll", Bytes(100, 1));
    const std::vector<BaseCandidate> added = {
        {"bin/engine.dll", 30000, temp / "new/engine.dll"},
        {"bin/small.dll", 100, temp / "new/small.dll"},
        {"bin/plain.dll", 30000, std::string()},  // no content to read
    };
    EXPECT_EQ(FindBasesByContent(old, added), (std::vector<long>{1, -1, -1}));
}

}  // namespace
}  // namespace zev
