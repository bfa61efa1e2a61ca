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

enum Format { kPe32, kPe32Plus, kElf64 };

const uint32_t kFunctions = 300;
const uint32_t kTextOffset = 0x400;
const uint64_t kTextAddress = 0x1000;

// Code of kFunctions functions, each starting with a call, a jump and (64-bit) a RIP-relative load,
// then filler bytes that hold no opcode the scan looks for; function `grown` has `extra` more bytes
// in its middle. A data section holds a pointer to every function, named by the relocations.
Bytes BuildImage(Format format, uint32_t grown, uint32_t extra)
{
    const bool wide = format != kPe32;
    std::vector<uint32_t> starts;
    uint32_t textSize = 0;
    for (uint32_t f = 0; f < kFunctions; ++f) {
        starts.push_back(textSize);
        textSize += 64 + (f * 37) % 200 + (f == grown ? extra : 0);
    }
    const uint32_t textRaw = (textSize + 0x1FF) & ~0x1FFu;
    const uint32_t dataOffset = kTextOffset + textRaw;
    const uint64_t dataAddress = kTextAddress + 0x100000;
    const uint32_t width = wide ? 8 : 4;
    const uint32_t dataSize = kFunctions * width;
    const uint32_t tableOffset = dataOffset + ((dataSize + 0x1FF) & ~0x1FFu);
    const uint64_t tableAddress = dataAddress + 0x100000;
    const uint32_t relocationsSize = format == kElf64 ? kFunctions * 24 : 8 + kFunctions * 2 + 8;
    const uint32_t headersOffset = tableOffset + ((relocationsSize + 0x1FF) & ~0x1FFu);
    Bytes image(headersOffset + 0x200, 0);

    const uint8_t filler[] = {0x01, 0x31, 0xC0, 0x48, 0x83, 0xC4, 0x5D, 0x5B, 0x41, 0x5C, 0xC3, 0x90, 0x66, 0x2E};
    for (uint32_t f = 0; f < kFunctions; ++f) {
        const uint32_t at = kTextOffset + starts[f];
        const uint32_t end = kTextOffset + (f + 1 < kFunctions ? starts[f + 1] : textSize);
        std::mt19937 body(f);  // the same bytes in both versions, the grown part aside
        for (uint32_t i = at; i < end; ++i) image[i] = filler[body() % sizeof filler];
        const uint64_t address = kTextAddress + starts[f];
        const uint64_t callee = kTextAddress + starts[(f + 7) % kFunctions];
        const uint64_t jumpee = kTextAddress + starts[(f * 13 + 5) % kFunctions];
        image[at] = 0xE8;
        PutAt(image, at + 1, uint32_t(callee - (address + 5)), 4);
        image[at + 5] = 0xE9;
        PutAt(image, at + 6, uint32_t(jumpee - (address + 10)), 4);
        if (wide) {
            const uint8_t lea[] = {0x48, 0x8D, 0x05};
            memcpy(&image[at + 10], lea, 3);
            PutAt(image, at + 13, uint32_t(dataAddress + (f % 50) * width - (address + 17)), 4);
        }
    }

    const uint64_t base = format == kPe32 ? 0x400000 : format == kPe32Plus ? 0x180000000ull : 0;
    for (uint32_t f = 0; f < kFunctions; ++f) {
        const uint64_t target = kTextAddress + starts[f];
        if (format == kElf64) {
            const uint32_t entry = tableOffset + f * 24;
            PutAt(image, entry, dataAddress + f * 8, 8);
            PutAt(image, entry + 8, 8, 8);  // R_X86_64_RELATIVE
            PutAt(image, entry + 16, target, 8);
        } else {
            PutAt(image, dataOffset + f * width, base + target, width);
        }
    }

    if (format == kElf64) {
        PutElfHeader(image, true, headersOffset, 4);
        PutElfSection(image, true, headersOffset, 1, 1, 6, kTextAddress, kTextOffset, textSize, 0);
        PutElfSection(image, true, headersOffset, 2, 1, 3, dataAddress, dataOffset, dataSize, 0);
        PutElfSection(image, true, headersOffset, 3, 4, 2, tableAddress, tableOffset, relocationsSize, 24);
        return image;
    }

    // PE: the base relocations in blocks of one page each.
    uint32_t at = tableOffset;
    for (uint32_t f = 0; f < kFunctions;) {
        const uint32_t page = uint32_t(dataAddress + f * width) & ~0xFFFu;
        const uint32_t block = at;
        at += 8;
        for (; f < kFunctions && (uint32_t(dataAddress + f * width) & ~0xFFFu) == page; ++f, at += 2)
            PutAt(image, at, (wide ? 0xA000u : 0x3000u) | ((dataAddress + f * width) & 0xFFF), 2);
        PutAt(image, block, page, 4);
        PutAt(image, block + 4, at - block, 4);
    }
    PutPeHeaders(image, wide, 3, base);
    PutPeDirectory(image, wide, 5, uint32_t(tableAddress), at - tableOffset);
    PutPeSection(image, wide, 0, uint32_t(kTextAddress), kTextOffset, textRaw, 0x60000020);
    PutPeSection(image, wide, 1, uint32_t(dataAddress), dataOffset, tableOffset - dataOffset, 0xC0000040);
    PutPeSection(image, wide, 2, uint32_t(tableAddress), tableOffset, headersOffset - tableOffset, 0x42000040);
    return image;
}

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
