// How alike two contents look through their sketches, and the index that finds the most alike
// among many: changes and insertions keep a file close to its old self, unrelated bytes are far,
// and a look-up among thousands of identical files stays within its bounds.
#include <gtest/gtest.h>

#include "authoring/lib/content_index.h"
#include "authoring/lib/content_sketch.h"
#include "tests/authoring/authoring_test_support.h"

namespace zev {
namespace {

using zevtest::RandomBytes;

ContentSketch SketchOf(const Bytes& bytes) { return zev::SketchOf(bytes.data(), bytes.size()); }

Bytes Inserted(Bytes bytes, size_t at, const Bytes& insertion)
{
    bytes.insert(bytes.begin() + long(at), insertion.begin(), insertion.end());
    return bytes;
}

Bytes Flipped(Bytes bytes, size_t every)
{
    for (size_t i = every / 2; i < bytes.size(); i += every) bytes[i] ^= 0x5A;
    return bytes;
}

TEST(ContentSketch, ResemblanceFollowsTheWindowsInCommon)
{
    const Bytes file = RandomBytes(200000, 1);
    const Bytes doubled = Inserted(file, file.size(), RandomBytes(200000, 2));
    const struct {
        const char* what;
        Bytes other;
        double least, most;
    } cases[] = {
        {"itself", file, 1.0, 1.0},
        {"an insertion at the start shifts no window", Inserted(file, 0, RandomBytes(3000, 3)), 0.9, 1.0},
        {"a byte in 2000 changed", Flipped(file, 2000), 0.8, 1.0},
        {"a byte in 50 changed", Flipped(file, 50), 0.4, 0.9},
        {"the file and as much again", doubled, 0.35, 0.65},
        {"unrelated bytes", RandomBytes(200000, 4), 0.0, 0.02},
        {"empty", Bytes(), 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const double resemblance = Resemblance(SketchOf(file), SketchOf(c.other));
        EXPECT_GE(resemblance, c.least) << c.what;
        EXPECT_LE(resemblance, c.most) << c.what;
        EXPECT_EQ(resemblance, Resemblance(SketchOf(c.other), SketchOf(file))) << c.what;
    }
}

TEST(ContentSketch, SizeIsBoundedAndPiecesDoNotMatter)
{
    const Bytes file = RandomBytes(100000, 5);
    const ContentSketch whole = SketchOf(file);
    EXPECT_EQ(whole.size(), kSketchSize);
    EXPECT_TRUE(std::is_sorted(whole.begin(), whole.end()));
    SketchBuilder pieces;
    for (size_t at = 0, piece = 1; at < file.size(); at += piece, piece = piece * 3 % 1000 + 1)
        pieces.Add(file.data() + at, std::min(piece, file.size() - at));
    EXPECT_EQ(pieces.Finish(), whole);

    // A small file keeps every window: one of kSketchWindow bytes has one, a shorter one none.
    EXPECT_EQ(SketchOf(RandomBytes(100, 6)).size(), 100 - kSketchWindow + 1);
    EXPECT_EQ(SketchOf(RandomBytes(kSketchWindow, 6)).size(), 1u);
    EXPECT_TRUE(SketchOf(RandomBytes(kSketchWindow - 1, 6)).empty());
    // Windows that repeat count once.
    EXPECT_EQ(SketchOf(Bytes(5000, 'x')).size(), 1u);
}

TEST(ContentIndex, FindsTheMostAlikeOfTheEligible)
{
    const Bytes base = RandomBytes(50000, 7);
    const ContentIndex index({
        {10, SketchOf(RandomBytes(50000, 8))},
        {11, SketchOf(Flipped(base, 100))},
        {12, SketchOf(Flipped(base, 3000))},
        {13, SketchOf(RandomBytes(50000, 9))},
    });

    const ContentSketch added = SketchOf(base);
    std::vector<ContentMatch> matches = index.MostAlike(added, [](long) { return true; });
    ASSERT_EQ(matches.size(), 2u);  // files that share no hash are never compared
    EXPECT_EQ(matches[0].id, 12);
    EXPECT_EQ(matches[1].id, 11);
    EXPECT_GT(matches[0].resemblance, matches[1].resemblance);

    matches = index.MostAlike(added, [](long id) { return id != 12; });
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].id, 11);
}

// Thousands of files with the same content (or the same licence at their start): a look-up still
// touches at most kMostFilesAHash of them for each hash and compares at most kMostCompared.
TEST(ContentIndex, ManyAlikeFilesKeepTheLookUpBounded)
{
    const Bytes licence = RandomBytes(600, 10);
    std::vector<IndexedSketch> files;
    for (long id = 0; id < 5000; ++id) files.push_back({id, SketchOf(licence)});
    const ContentIndex index(std::move(files));
    size_t asked = 0;
    const std::vector<ContentMatch> matches = index.MostAlike(SketchOf(licence), [&](long) {
        ++asked;
        return true;
    });
    EXPECT_LE(asked, ContentIndex::kMostFilesAHash);
    ASSERT_EQ(matches.size(), ContentIndex::kMostCompared);
    EXPECT_EQ(matches[0].id, 0);
    EXPECT_EQ(matches[0].resemblance, 1.0);
}

}  // namespace
}  // namespace zev
