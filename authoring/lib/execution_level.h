// The rights an update asks Windows for when it starts: the level of the stub's manifest resource,
// which zevpack writes into the copy of the stub that heads each update.
#ifndef ZEV_AUTHORING_EXECUTION_LEVEL_H
#define ZEV_AUTHORING_EXECUTION_LEVEL_H

#include <string>

#include "authoring/lib/pe_image.h"

namespace zev {

// administrator: requireAdministrator (a UAC prompt on every start; an administrator's full rights);
// highest: highestAvailable (a prompt only for users who are administrators); invoker: asInvoker.
enum class ExecutionLevel { Administrator, Highest, Invoker };
constexpr int kExecutionLevelCount = 3;

// The manifest key's word ("administrator") and the manifest resource's value ("requireAdministrator").
const char* ExecutionLevelName(ExecutionLevel level);
const char* ExecutionLevelValue(ExecutionLevel level);
// The word for a manifest's value; null for a value zevpack does not write.
const char* ExecutionLevelNameOf(const std::string& value);

// The level's value in the program manifest of the image ("requireAdministrator"); empty when the
// image has no manifest or the manifest names no level. Throws ImageError for a broken image.
std::string ReadExecutionLevel(const Bytes& image);

// Writes `level` over the one in the stub's manifest, in place: the manifest keeps its size, the
// blanks after the level's closing quote make up for a shorter value. The checksum is left to the
// caller, who knows the whole file. Throws ImageError when the stub has no manifest with a level,
// or no room for this one.
void WriteExecutionLevel(Bytes& stub, ExecutionLevel level);

}  // namespace zev

#endif
