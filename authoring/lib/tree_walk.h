// Lists a product tree: every regular file with its size and last-write time.
#ifndef ZEV_AUTHORING_TREE_WALK_H
#define ZEV_AUTHORING_TREE_WALK_H

#include <cstdint>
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

}  // namespace zev

#endif
