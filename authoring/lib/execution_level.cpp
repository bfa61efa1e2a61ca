/*
 * Finds and rewrites the requestedExecutionLevel value in the program manifest resource of a PE
 * image. ProgramManifest locates the resource. FindLevel scans the manifest text for the element
 * and its level attribute, and records where the value starts and how much of the image may be
 * rewritten. ReadExecutionLevel and WriteExecutionLevel then work from those offsets. Writing
 * never changes the manifest's size: a shorter value is followed by its closing quote and blanks
 * that fill the rest of the span.
 */
#include "authoring/lib/execution_level.h"

#include <cstring>

namespace zev {

namespace {

struct LevelTexts {
    const char* name;
    const char* value;
};
// In the order of ExecutionLevel.
const LevelTexts kLevelTexts[] = {
    {"administrator", "requireAdministrator"},
    {"highest", "highestAvailable"},
    {"invoker", "asInvoker"},
};
// ExecutionLevelName and ExecutionLevelValue index this table by the enum's integer value, so the
// table's rows must follow the enum's order.
static_assert(sizeof(kLevelTexts) / sizeof(kLevelTexts[0]) == kExecutionLevelCount, "texts for every level");

const char kLevelElement[] = "<requestedExecutionLevel";
const char kLevelAttribute[] = "level=\"";

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The level's value in the image: where it starts, its length, and the span that may be rewritten:
// the value, its closing quote and the blanks after it, but for one blank before a next attribute.
struct LevelText {
    size_t value = 0;
    size_t length = 0;
    size_t span = 0;
};

bool FindLevel(const Bytes& image, const FileRange& manifest, LevelText* level)
{
    const char* begin = reinterpret_cast<const char*>(image.data()) + manifest.offset;
    // The manifest is copied into a string so that find stays within its bounds; every offset
    // found is relative to manifest.offset.
    const std::string text(begin, manifest.size);
    const size_t element = text.find(kLevelElement);
    if (element == std::string::npos) return false;
    // end is npos when no '>' follows, and then the checks against end never refuse anything.
    const size_t end = text.find('>', element);
    size_t attribute = text.find(kLevelAttribute, element);
    // A match always comes after the element's opening text, so attribute - 1 stays inside text. A
    // match preceded by anything other than a blank, such as xlevel=", is skipped.
    while (attribute != std::string::npos && !IsBlank(uint8_t(text[attribute - 1])))  // not "xlevel="
        attribute = text.find(kLevelAttribute, attribute + 1);
    // An attribute found after the element's '>' belongs to another element.
    if (attribute == std::string::npos || attribute > end) return false;
    const size_t value = attribute + std::strlen(kLevelAttribute);
    const size_t quote = text.find('"', value);
    if (quote == std::string::npos || quote > end) return false;
    size_t blanks = quote + 1;
    while (blanks < text.size() && IsBlank(uint8_t(text[blanks]))) ++blanks;
    level->value = manifest.offset + value;
    level->length = quote - value;
    // The attribute that follows must stay apart from the quote by one blank.
    const bool attributeFollows = blanks < text.size() && text[blanks] != '/' && text[blanks] != '>';
    // Example: `asInvoker"  uiAccess`. The quote is at value+9 and the blanks end at value+12. An
    // attribute follows, so span = 12 - 1 = 11, which leaves one blank before uiAccess. If "/>"
    // followed instead, span would be 12.
    level->span = blanks - value - (attributeFollows ? 1 : 0);
    return true;
}

FileRange ProgramManifest(const Bytes& image, bool* found)
{
    FileRange range;
    *found = FindImageResource(image, kManifestResourceType, kProgramManifestId, &range);
    return range;
}

}  // namespace

const char* ExecutionLevelName(ExecutionLevel level) { return kLevelTexts[int(level)].name; }

const char* ExecutionLevelValue(ExecutionLevel level) { return kLevelTexts[int(level)].value; }

const char* ExecutionLevelNameOf(const std::string& value)
{
    // An exact, case-sensitive comparison with the manifest values.
    for (const LevelTexts& texts : kLevelTexts)
        if (value == texts.value) return texts.name;
    return nullptr;
}

std::string ReadExecutionLevel(const Bytes& image)
{
    bool found = false;
    const FileRange manifest = ProgramManifest(image, &found);
    LevelText level;
    // Returns an empty string both when there is no manifest and when the manifest names no level.
    if (!found || !FindLevel(image, manifest, &level)) return "";
    return std::string(image.begin() + level.value, image.begin() + level.value + level.length);
}

void WriteExecutionLevel(Bytes& stub, ExecutionLevel level)
{
    bool found = false;
    const FileRange manifest = ProgramManifest(stub, &found);
    if (!found) throw ImageError("the stub has no program manifest");
    LevelText text;
    if (!FindLevel(stub, manifest, &text)) throw ImageError("the stub's manifest names no execution level");
    const char* value = ExecutionLevelValue(level);
    const size_t length = std::strlen(value);
    // The new value and its closing quote must both fit. Example: writing "asInvoker" (9 bytes)
    // over "requireAdministrator" with a span of 21 leaves 21 - 10 = 11 blanks, while writing
    // "highestAvailable" (16 bytes) into a span of 11 is refused.
    if (length + 1 > text.span)
        throw ImageError("the stub's manifest has no room for the execution level \"" + std::string(value) + "\"");
    uint8_t* out = stub.data() + text.value;
    std::memcpy(out, value, length);
    // The closing quote moves left to follow a shorter value, and the old quote position is
    // overwritten by blanks.
    out[length] = '"';
    std::memset(out + length + 1, ' ', text.span - length - 1);
}

}  // namespace zev
