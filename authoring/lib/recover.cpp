#include "authoring/lib/recover.h"

#include "authoring/lib/cp932.h"
#include "authoring/lib/entry_names.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/tree_walk.h"

namespace zev {

RecoverResult RecoverBackups(const std::string& folder, const std::string& oldVersion, bool dryRun)
{
    RecoverResult result;
    const std::string version = Utf8ToCp932(oldVersion, "old version", Cp932Use::Name);
    const std::string suffix = FoldCase(Cp932ToUtf8("." + SanitizeFileName(version) + ".old"));
    const Tree tree = WalkTree(folder, {});
    for (const TreeFile& file : tree.files) {
        const std::string folded = FoldCase(file.name);
        if (folded.size() <= suffix.size() || folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string original = file.name.substr(0, file.name.size() - suffix.size());
        if (original.back() == '/') continue;
        if (!dryRun) {
            try {
                RenameFile(file.path, PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(original)));
            } catch (const FileError& error) {
                result.problems.push_back(error.what());
                continue;
            }
        }
        result.moved.emplace_back(file.name, original);
    }
    return result;
}

}  // namespace zev
