/*
 * Walks a product folder recursively with std::filesystem and sorts what it finds into regular
 * files, folders and skipped entries: links to folders and anything neither a file nor a folder.
 * Names are relative and '/' separated. IndexTree then maps the files and folders by folded names
 * and records the first pair of files whose names fold alike.
 */
#include "authoring/lib/tree_walk.h"

#include <algorithm>
#include <filesystem>

#include "authoring/lib/entry_names.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/glob.h"

namespace zev {

namespace fs = std::filesystem;

Tree WalkTree(const std::string& root, const std::vector<std::string>& excludes)
{
    Tree tree;
    tree.root = root;
    if (!IsDirectory(root)) throw FileError(root + ": not a folder");
    std::error_code error;
    // The error_code forms turn read failures into FileError instead of filesystem_error.
    fs::recursive_directory_iterator it(PathFromUtf8(root), error), end;
    if (error) throw FileError(root + ": cannot read: " + error.message());
    for (; it != end; it.increment(error)) {
        if (error) throw FileError(root + ": cannot read: " + error.message());
        const fs::path relative = it->path().lexically_relative(PathFromUtf8(root));
        const std::string name = relative.generic_u8string();
        // An excluded folder also has recursion turned off, so nothing below it is listed.
        if (MatchesAny(excludes, name)) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        // A status error is not raised: an entry whose type cannot be read tests neither as a
        // folder nor as a file and lands in `skipped`.
        std::error_code statusError;
        if (it->is_directory(statusError)) {
            if (it->is_symlink(statusError)) {
                // A linked folder is not followed: the updater can neither create links nor folders.
                it.disable_recursion_pending();
                tree.skipped.push_back(name);
                continue;
            }
            tree.folders.insert(name);
        } else if (it->is_regular_file(statusError)) {
            TreeFile file;
            file.name = name;
            file.path = PathToUtf8(it->path());
            FileInfo info = GetFileInfo(file.path);
            file.size = info.size;
            file.lastWriteTime = info.lastWriteTime;
            tree.files.push_back(std::move(file));
        } else {
            tree.skipped.push_back(name);
        }
    }
    // Files are sorted by the bytes of their UTF-8 names, because the iterator's order is
    // unspecified.
    std::sort(tree.files.begin(), tree.files.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
    return tree;
}

TreeIndex IndexTree(const Tree& tree)
{
    TreeIndex index;
    for (const TreeFile& file : tree.files) {
        // The index holds pointers into tree.files, so the tree must outlive it and stay
        // unchanged. A later duplicate keeps the first pointer, and only the first clash is
        // recorded.
        auto [it, added] = index.files.emplace(FoldCase(file.name), &file);
        if (!added && index.clash[0] == nullptr) {
            index.clash[0] = it->second;
            index.clash[1] = &file;
        }
    }
    for (const std::string& folder : tree.folders) index.folders.insert(FoldCase(folder));
    return index;
}

}  // namespace zev
