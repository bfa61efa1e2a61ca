/*
 * Matches tree paths against exclusion patterns by recursive backtracking. GlobMatch picks the
 * text to match: the whole path, or only its last part when the pattern has no '/'. Match walks
 * the pattern and the text together and recurses at each '*', and MatchClass reads bracket
 * classes. ASCII letters are compared after case folding everywhere.
 */
#include "authoring/lib/glob.h"

namespace zev {

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Matches a class starting at pattern[p] == '['; sets p past it. Returns false when the class is
// malformed (then '[' is an ordinary character).
bool MatchClass(const std::string& pattern, size_t& p, char c, bool& matched)
{
    size_t i = p + 1;
    bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate) ++i;
    size_t first = i;
    matched = false;
    // A ']' right after '[' or '[!' is taken as a member of the class, not as its end.
    while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
        char low = pattern[i];
        char high = low;
        // A '-' just before ']' is a literal member. A range whose high end is below its low end
        // matches nothing.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 2;
        }
        if (Fold(c) >= Fold(low) && Fold(c) <= Fold(high)) matched = true;
        ++i;
    }
    // With no closing ']', the class is malformed, and Match then compares the '[' as an ordinary
    // character.
    if (i >= pattern.size()) return false;
    if (negate) matched = !matched;
    p = i + 1;
    return true;
}

bool Match(const std::string& pattern, size_t p, const std::string& text, size_t t)
{
    while (p < pattern.size()) {
        char pc = pattern[p];
        if (pc == '*') {
            bool crossLevels = p + 1 < pattern.size() && pattern[p + 1] == '*';
            size_t next = p + (crossLevels ? 2 : 1);
            // "**/" also matches no folder at all.
            if (crossLevels && next < pattern.size() && pattern[next] == '/' && Match(pattern, next + 1, text, t))
                return true;
            // Tries each possible end of the run, shortest first. A single '*' stops at the next
            // '/', so "a*" does not match "ab/c".
            for (size_t k = t; k <= text.size(); ++k) {
                if (Match(pattern, next, text, k)) return true;
                if (k < text.size() && text[k] == '/' && !crossLevels) break;
            }
            return false;
        }
        if (t >= text.size()) return false;
        if (pc == '?') {
            // '?' never matches '/', and a class never matches it either.
            if (text[t] == '/') return false;
            ++p;
            ++t;
            continue;
        }
        if (pc == '[') {
            bool matched;
            size_t after = p;
            if (MatchClass(pattern, after, text[t], matched)) {
                if (!matched || text[t] == '/') return false;
                p = after;
                ++t;
                continue;
            }
        }
        if (Fold(pc) != Fold(text[t])) return false;
        ++p;
        ++t;
    }
    // Text left over after the pattern ends means no match.
    return t == text.size();
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& path)
{
    if (pattern.find('/') == std::string::npos) {
        size_t slash = path.rfind('/');
        // Example: "*.log" against "logs/app.LOG" is compared with "app.LOG", which matches after
        // folding.
        return Match(pattern, 0, slash == std::string::npos ? path : path.substr(slash + 1), 0);
    }
    std::string anchored = pattern[0] == '/' ? pattern.substr(1) : pattern;
    return Match(anchored, 0, path, 0);
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& path)
{
    for (const std::string& pattern : patterns)
        if (GlobMatch(pattern, path)) return true;
    return false;
}

}  // namespace zev
