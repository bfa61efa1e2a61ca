// Carrying references across the compact matches: in generated images (PE32, PE32+, ELF64) where
// one function grows and all code after it moves, the old references predict the new file's
// references and the bytes in which the moved code differs; files that are no executables, or whose
// headers are damaged, predict nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/reference_prediction.h"
#include "tests/helpers/program_image.h"

namespace zev {
namespace {

using Format = ProgramFormat;
const Format kPe32 = kProgramPe32, kPe32Plus = kProgramPe32Plus, kElf64 = kProgramElf64;
const uint32_t kFunctions = kProgramFunctions;

Bytes BuildImage(Format format, uint32_t grown, uint32_t extra) { return BuildProgramImage(format, grown, extra); }

ReferencePrediction Predict(const Bytes& oldData, const Bytes& newData)
{
    return PredictReferences(oldData, newData, FindCompactCommands(oldData, newData, 1));
}

TEST(ReferencePrediction, OldReferencesPredictTheMovedCode)
{
    for (Format format : {kPe32, kPe32Plus, kElf64}) {
        SCOPED_TRACE(format);
        const Bytes oldData = BuildImage(format, kFunctions, 0);
        const Bytes newData = BuildImage(format, 40, 24);
        ExecutableImage image;
        const size_t references = ListExecutableReferences(newData, &image).size();
        // The call and the jump of every function, its pointer, and in 64-bit code its load (in ELF
        // the relocation entry's two addresses beside the pointer).
        const size_t expected = kFunctions * (format == kPe32 ? 3 : format == kPe32Plus ? 4 : 5);
        ASSERT_EQ(expected, references);

        const ReferencePrediction prediction = Predict(oldData, newData);
        EXPECT_TRUE(prediction.executable);
        EXPECT_EQ(references, prediction.newReferences);
        // Every function after the grown one moved: most references changed, and all but those
        // at the edges of the matches are predicted.
        EXPECT_GT(prediction.predictedChanged, references / 3);
        EXPECT_GE(prediction.predicted, references * 95 / 100);
        EXPECT_GE(prediction.explainedBytes, prediction.differingBytes * 9 / 10);
        EXPECT_LE(prediction.wrong, references / 50);
    }
}

TEST(ReferencePrediction, UnchangedImagesArePredictedWhole)
{
    const Bytes data = BuildImage(kPe32Plus, kFunctions, 0);
    const ReferencePrediction prediction = Predict(data, data);
    EXPECT_EQ(prediction.newReferences, prediction.predicted);
    EXPECT_EQ(0u, prediction.predictedChanged);
    EXPECT_EQ(0u, prediction.differingBytes);
    EXPECT_EQ(0u, prediction.wrong);
}

TEST(ReferencePrediction, OtherFilesPredictNothing)
{
    const Bytes oldData = BuildImage(kPe32, kFunctions, 0);
    Bytes damaged = BuildImage(kPe32, 40, 24);
    PutAt(damaged, 0x3C, 0xFFFFFF00, 4);
    Bytes text(oldData.size(), 'a');
    const Bytes elf = BuildImage(kElf64, 40, 24);
    const std::pair<const Bytes*, const Bytes*> pairs[] = {{&oldData, &damaged}, {&text, &text}, {&oldData, &elf}};
    for (const auto& pair : pairs) {
        const ReferencePrediction prediction = Predict(*pair.first, *pair.second);
        EXPECT_FALSE(prediction.executable);
        EXPECT_EQ(0u, prediction.predicted);
        EXPECT_EQ(0u, prediction.explainedBytes);
    }
}

}  // namespace
}  // namespace zev
