// What the references of a compact record leave unpredicted in a pair of PE images: every matched
// byte that still differs from its predicted old byte, counted by the old section that holds it
// and by what the 4-byte word around it looks like (an RVA whose target moved, an offset from the
// start of the code, a word that changed by as much as the one before it, ...).
// Usage: reference_residue OLD NEW
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/compact_reference_tables.h"
#include "authoring/lib/file_system.h"
#include "package/package_fields.h"

namespace {

// Section names and data directories read from the old file's PE headers, used only to label the
// bytes counted.
struct PeLayout {
    std::vector<std::string> names;          // by section index
    std::vector<std::pair<uint32_t, uint32_t>> directories;  // RVA, size
};

PeLayout ReadLayout(const zev::Bytes& file)
{
    PeLayout layout;
    // The PE header sits where the dword at 0x3C points. The section count is at +6, the optional
    // header's size at +20, and the optional header itself at +24.
    const uint32_t pe = LoadU32(&file[0x3C]);
    const uint16_t count = LoadU16(&file[pe + 6]);
    const uint16_t optionalSize = LoadU16(&file[pe + 20]);
    const uint32_t optional = pe + 24;
    // Magic 0x20B is PE32+, whose directory count and table sit 16 bytes later (108 and 112, not
    // 92 and 96).
    const bool plus = LoadU16(&file[optional]) == 0x20B;
    const uint32_t directoryAt = optional + (plus ? 112 : 96);
    const uint32_t directoryCount = LoadU32(&file[optional + (plus ? 108 : 92)]);
    // At most 16 directories are kept, whatever the header claims.
    for (uint32_t i = 0; i < directoryCount && i < 16; ++i)
        layout.directories.push_back({LoadU32(&file[directoryAt + 8 * i]), LoadU32(&file[directoryAt + 8 * i + 4])});
    for (uint32_t i = 0; i < count; ++i)
        layout.names.push_back(std::string((const char*)&file[optional + optionalSize + 40 * i], 8).c_str());
    return layout;
}

bool Moved(const CompactReferences* r, uint32_t old, uint32_t* moved)
{
    // Finds the last region that starts at or before old; regions must be sorted by oldStart. With
    // a region at old 100, new 150, length 20: old 110 gives 160, and old 120 gives false.
    uint32_t low = 0, high = r->regionCount;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (r->regions[middle].oldStart <= old) low = middle + 1;
        else high = middle;
    }
    if (low == 0) return false;
    const CompactRegion& region = r->regions[low - 1];
    if (old - region.oldStart >= region.length) return false;
    *moved = region.newStart + (old - region.oldStart);
    return true;
}

// The new value of an RVA-like old value `value` + base, minus the new base.
bool MovedValue(const CompactReferences* r, uint64_t value, uint64_t oldBase, uint64_t newBase, uint32_t* predicted)
{
    uint32_t offset, moved;
    uint64_t address;
    // Old address to old offset, moved through the regions, then back to a new address; any
    // failing step rejects the value.
    if (!ExecutableAddressToOffset(&r->oldImage, value + oldBase, false, &offset) || !Moved(r, offset, &moved) ||
        !ExecutableOffsetToAddress(&r->newImage, moved, &address))
        return false;
    *predicted = uint32_t(address - newBase);
    return true;
}

// A 4-byte distance from the field's own address to its target.
bool SelfRelative(const CompactReferences* r, uint64_t fieldAddress, uint32_t newField, uint32_t v, uint32_t nv)
{
    uint32_t predicted;
    uint64_t newFieldAddress;
    // The target is the field's own address plus v read as signed. It must move to where nv points
    // from the new field's address.
    if (!MovedValue(r, uint32_t(fieldAddress + int64_t(int32_t(v))), 0, 0, &predicted) ||
        !ExecutableOffsetToAddress(&r->newImage, newField, &newFieldAddress))
        return false;
    return uint32_t(predicted - newFieldAddress) == nv;
}

uint64_t FirstCode(const ExecutableImage* image)
{
    // The address of the first executable section, or 0 if there is none; this is the base for the
    // "offset from code start" class.
    for (uint32_t i = 0; i < image->sectionCount; ++i)
        if (image->sections[i].executable) return image->sections[i].address;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OLD NEW\n", argv[0]);
        return 2;
    }
    const zev::Bytes oldData = zev::ReadWholeFile(argv[1]);
    const zev::Bytes newData = zev::ReadWholeFile(argv[2]);
    // The encoder's matches come first, because the references are prepared from them.
    const std::vector<zev::CompactCommand> found = zev::FindCompactCommands(oldData, newData, 0);
    std::unique_ptr<CompactReferences> r(new CompactReferences);
    CompactReferencesInit(r.get());
    if (!zev::PrepareCompactReferences(oldData, newData, found, r.get())) {
        std::fprintf(stderr, "not a pair of images\n");
        return 1;
    }
    const PeLayout layout = ReadLayout(oldData);
    std::map<std::string, uint64_t> bySection, byClass, byDirectory;
    uint64_t total = 0, matched = 0;
    const uint64_t oldCode = FirstCode(&r->oldImage), newCode = FirstCode(&r->newImage);
    // Position in NEW; every command advances it by its match and its literal bytes.
    uint32_t newAt = 0;
    std::vector<uint8_t> patched;
    int64_t lastDelta = 0;
    // ~0u marks that no word has been seen yet.
    uint32_t lastWord = ~0u;
    for (const zev::CompactCommand& c : found) {
        if (c.match != 0) {
            patched.resize(c.match);
            CompactReferencesBeginMatch(r.get(), c.oldPosition, newAt, c.match);
            // BeginMatch must come before Patch; patched then holds the old match with its
            // references carried over.
            CompactReferencesPatch(r.get(), &oldData[c.oldPosition], c.match, c.match, patched.data());
            matched += c.match;
            for (uint32_t i = 0; i < c.match; ++i) {
                // Only bytes the references left wrong are counted.
                if (patched[i] == newData[newAt + i]) continue;
                total++;
                const uint32_t old = c.oldPosition + i;
                std::string section = "(none)";
                uint64_t address = 0;
                bool code = false;
                for (uint32_t s = 0; s < r->oldImage.sectionCount; ++s) {
                    const ExecutableSection& sec = r->oldImage.sections[s];
                    // One unsigned compare tests both bounds: an offset before the section wraps
                    // to a huge value. The directory test below relies on the same wrap.
                    if (old - sec.fileOffset < sec.fileSize) {
                        section = s < layout.names.size() ? layout.names[s] : "?";
                        address = sec.address + (old - sec.fileOffset);
                        code = sec.executable;
                        break;
                    }
                }
                bySection[section]++;
                std::string directory = "-";
                for (uint32_t d = 0; d < layout.directories.size(); ++d)
                    if (address - layout.directories[d].first < layout.directories[d].second)
                        directory = "dir" + std::to_string(d);
                byDirectory[directory]++;
                const uint32_t word = old & ~3u;
                std::string kind;
                // The word must lie wholly inside this match for both its old and new values to be
                // read.
                if (word < c.oldPosition || word + 4 > c.oldPosition + c.match) kind = "word not in match";
                else {
                    const uint32_t v = LoadU32(&oldData[word]);
                    const uint32_t nv = LoadU32(&newData[newAt + (word - c.oldPosition)]);
                    const int64_t delta = int64_t(int32_t(nv - v));
                    uint32_t predicted;
                    // The classes are tried in order and the first that fits wins, so a word that
                    // also changed like its neighbour still counts as a moved RVA.
                    if (MovedValue(r.get(), v, 0, 0, &predicted) && predicted == nv) kind = "RVA moved";
                    else if (MovedValue(r.get(), v, oldCode, newCode, &predicted) && predicted == nv)
                        kind = "offset from code start moved";
                    else if (SelfRelative(r.get(), address - (old - word), newAt + (word - c.oldPosition), v, nv))
                        kind = "self-relative";
                    else if (word != lastWord && word - lastWord <= 64 && delta == lastDelta)
                        kind = "same change as a word <=64 before";
                    else if (v < 0x10000 && nv < 0x10000)
                        kind = "small value";
                    else
                        kind = "other";
                    // lastWord changes only on a new word, so the other bytes of one word are not
                    // compared with that word itself.
                    if (word != lastWord) {
                        lastWord = word;
                        lastDelta = delta;
                    }
                }
                byClass[(code ? "code: " : "data: ") + kind]++;
            }
        }
        newAt += c.match + c.literal;
    }
    std::printf("matched %llu, differing %llu\n", (unsigned long long)matched, (unsigned long long)total);
    // Every share is of the differing bytes, not of the matched ones.
    auto print = [&](const char* what, const std::map<std::string, uint64_t>& counts) {
        for (const auto& e : counts)
            std::printf("  %s%-45s %8llu %5.1f %%\n", what, e.first.c_str(), (unsigned long long)e.second,
                        100.0 * double(e.second) / double(total));
    };
    print("section ", bySection);
    print("directory ", byDirectory);
    print("", byClass);
    return 0;
}
