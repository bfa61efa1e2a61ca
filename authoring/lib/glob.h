// Exclusion patterns for the tree walk.
#ifndef ZEV_AUTHORING_GLOB_H
#define ZEV_AUTHORING_GLOB_H

#include <string>
#include <vector>

namespace zev {

// Matches a relative path ('/' separated) against one pattern: `*` any run within one folder
// level, `**` any run across levels, `?` one character, `[abc]`/`[a-z]`/`[!a]` a class.
// ASCII letters match regardless of case, as Windows names do. A pattern without '/' is matched
// against the last part of the path only ("*.log" excludes every .log file at any depth).
bool GlobMatch(const std::string& pattern, const std::string& path);

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& path);

}  // namespace zev

#endif
