// Lists a product tree: every regular file with its size and last-write time.
#ifndef ZEV_AUTHORING_TREE_WALK_H
#define ZEV_AUTHORING_TREE_WALK_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zev {

struct TreeFile {
    std::string name;  // relative to the root, '/' separated, UTF-8
    std::string path;  // full path, UTF-8
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;
};

struct Tree {
    std::string root;
    std::vector<TreeFile> files;     // sorted by name
    std::set<std::string> folders;   // relative folder names, '/' separated
    std::vector<std::string> skipped;  // names of things that are neither files nor folders
};

// Throws FileError when the root is not a folder or cannot be read. Files and folders matching an
// exclusion pattern are left out (a folder with everything below it).
Tree WalkTree(const std::string& root, const std::vector<std::string>& excludes);

// A tree's files and folders by their names folded as Windows compares them (FoldCase).
struct TreeIndex {
    std::map<std::string, const TreeFile*> files;  // the first of two names that fold alike
    std::set<std::string> folders;
    // The first two files whose names differ only in case, which Windows would take for one.
    const TreeFile* clash[2] = {nullptr, nullptr};
};
TreeIndex IndexTree(const Tree& tree);

}  // namespace zev

#endif
