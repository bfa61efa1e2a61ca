// Which old file an added file is stored against: names that differ only in their version, renames
// within a family of files, and the pairs that must not match.
#include <gtest/gtest.h>

#include "authoring/lib/base_finder.h"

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

}  // namespace
}  // namespace zev
