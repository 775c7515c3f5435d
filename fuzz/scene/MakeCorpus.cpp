// Writes the seed scene files: the rich test scene plain and packed, a deep chain, and the
// empty header.
#include <cstdio>
#include <string>
#include <vector>

#include "SceneBuilder.h"
#include "compress/Compress.h"

namespace {

// Succeeds only when all bytes went out and the close worked. fclose stands first in the return so
// that the file is closed after a short write too; buffered bytes may fail only there.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scene_make_corpus <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    RichScene rich;
    std::vector<uint8_t> packed;
    SceneBuilder chain;
    size_t child = chain.Node(0, "camera");
    // Builds from the leaf up: each new node takes the previous one as its only child, so 40
    // rounds put the camera at depth 41.
    for (int i = 0; i < 40; ++i) {
        size_t parent = chain.Node(7, "n");
        chain.Children(parent, {child});
        child = parent;
    }
    chain.Finish({}, {}, {}, child);
    // CmpCompressSceneForm must fill packed before it is written; the first failure skips the
    // writes after it.
    bool ok = CmpCompressSceneForm(rich.b.bytes.data(), rich.b.bytes.size(), packed) &&
              Write(folder + "/rich", rich.b.bytes) && Write(folder + "/rich_packed", packed) &&
              Write(folder + "/chain", chain.bytes) && Write(folder + "/empty", SceneBuilder().bytes);
    return ok ? 0 : 1;
}
