// The build's fingerprint of a resource package folder: the tree hash that
// the programs compare with a package's manifest version (for the cover
// engine, whose version is that hash).
//
//   vorlane-tree-hash <folder>      prints the hash

#include <cstdio>
#include <packages/resource_formats.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorlane-tree-hash <folder>\n");
        return 2;
    }
    auto hash = vorlane::resource_tree_hash(argv[1]);
    if (hash.is_error()) {
        std::fprintf(stderr, "vorlane-tree-hash: %s\n", hash.error().message.c_str());
        return 1;
    }
    std::printf("%s\n", hash.value().c_str());
    return 0;
}
