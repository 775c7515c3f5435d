// scene-import and scene-info: scene files made from what modelling tools export, and what a
// scene file holds as the player would read it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "files/File.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Text.h"
#include "scene/SceneFile.h"
#include "tool/SceneImport.h"
#include "tool/Tool.h"

using namespace NScene;

namespace {

// Accepts a text only when strtof consumes all of it and the value is above zero and at most 1e30.
// "2.5" passes, while "", "2x", "0" and "-1" fail. out is written on success alone, so a refused
// text leaves the option's earlier value in place.
bool ParseNumber(const char* text, float* out) {
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    // Written as !(v > 0) rather than v <= 0 so that NaN, which compares false with everything, is
    // refused too. The upper bound also catches the infinity that strtof returns for a number too
    // large for a float.
    if (end == text || *end || !(v > 0) || v > 1e30f) return false;
    *out = v;
    return true;
}

// Continues the line PrintNode has begun, so it ends without a newline. An absent or empty curve
// adds nothing; three keys from 0 to 2 seconds add "; position 3 keys 0..2 s".
void PrintCurve(const char* what, SceneCurve curve) {
    if (!curve || curve.KeyCount() == 0) return;
    const uint32_t keys = curve.KeyCount();
    std::printf("; %s %u key%s", what, keys, keys == 1 ? "" : "s");
    if (keys > 1)
        std::printf(" %g..%g s", double(curve.Time(0)), double(curve.Time(keys - 1)));
    else
        std::printf(" at %g s", double(curve.Time(0)));
}

void PrintNode(SceneNode node, int depth) {
    // The empty string padded to 2 * depth is the indent: the root, at depth 0, gets just the two
    // leading spaces, and its grandchildren get six.
    std::printf("  %*s%s [%s]", 2 * depth, "", node.Name(), NodeTypeName(node.Type()));
    if (node.Type() == NODE_CAMERA) {
        float fov = 0;
        // A camera may have no field-of-view keys, so the count is checked before a value is asked
        // for; such a camera shows fov 0. An animated one shows its value at time 0.
        if (node.FieldOfView().KeyCount()) node.FieldOfView().Value(0, 1, &fov);
        std::printf(" near %g far %g fov %g", double(node.Near()), double(node.Far()), double(fov));
    } else if (node.Type() == NODE_MODEL) {
        std::printf(" meshes");
        for (uint32_t i = 0; i < node.MeshCount(); ++i) std::printf(" %u", node.MeshIndex(i));
        if (node.Sh()) std::printf("; spherical harmonics order %u", node.Sh().Order());
    } else if (node.Type() == NODE_SPLINES) {
        std::printf(" splines %u", node.SplineCount());
    }
    PrintCurve("position", node.Position());
    PrintCurve("rotation", node.Rotation());
    PrintCurve("scale", node.Scale());
    if (node.Type() == NODE_CAMERA) PrintCurve("field of view", node.FieldOfView());
    std::printf("\n");
    // Children are printed after the newline that ends the parent's line, so the output lists the
    // tree depth first, with each child one indent step further in.
    for (uint32_t i = 0; i < node.ChildCount(); ++i) PrintNode(node.Child(i), depth + 1);
}

std::string FormatText(uint32_t flags) {
    std::string text;
    auto add = [&text](const char* part) { text += text.empty() ? part : std::string(", ") + part; };
    if (flags & SCENE_VERTEX_POSITION) add("position");
    if (flags & SCENE_VERTEX_NORMAL) add("normal");
    if (flags & SCENE_VERTEX_COLOR) add("colour");
    if (flags & SCENE_VERTEX_TANGENT) add("tangent");
    if (flags & SCENE_VERTEX_BINORMAL) add("binormal");
    // Sixteen entries leave room to spare: the five named parts and eight texture coordinate sets
    // come to thirteen.
    Gr::VertexElement elements[16];
    uint32_t stride = 0;
    const uint32_t n = SceneVertexElements(flags, elements, &stride);
    uint32_t sets = 0;
    // The importer marks the number of sets with a single flag bit, not one bit per set, so the
    // sets are counted in the expanded element list instead of in flags.
    for (uint32_t i = 0; i < n; ++i) sets += elements[i].usage == Gr::USAGE_TEXCOORD;
    if (sets) add((std::to_string(sets) + " texture coordinate set" + (sets > 1 ? "s" : "")).c_str());
    // Position, normal and one set give "position, normal, 1 texture coordinate set; 32 bytes": 12
    // + 12 + 8.
    return text + "; " + std::to_string(stride) + " bytes";
}

void PrintScene(const SceneImage& image) {
    std::printf("textures: %u\n", image.TextureCount());
    for (uint32_t i = 0; i < image.TextureCount(); ++i)
        std::printf("  %u %s%s\n", i, image.Texture(i).File(),
                    image.Texture(i).IsCube() ? " (cube)" : "");
    std::printf("materials: %u\n", image.MaterialCount());
    for (uint32_t i = 0; i < image.MaterialCount(); ++i) {
        SceneMaterial m = image.Material(i);
        std::printf("  %u %s: effect %s, textures", i, m.Name(), m.EffectFile());
        for (uint32_t t = 0; t < m.TextureCount(); ++t) std::printf(" %u", m.TextureIndex(t));
        std::printf("\n");
    }
    std::printf("meshes: %u\n", image.MeshCount());
    for (uint32_t i = 0; i < image.MeshCount(); ++i) {
        SceneMesh m = image.Mesh(i);
        std::printf("  %u: %u vertices, %u indices (%s), material %u, format 0x%04X (%s)\n", i,
                    m.VertexCount(), m.IndexCount(), m.Index32() ? "32-bit" : "16-bit",
                    m.MaterialIndex(), m.Format(), FormatText(m.Format()).c_str());
    }
    std::printf("nodes:\n");
    // An image without a root leaves the "nodes:" heading with nothing under it.
    if (image.Root()) PrintNode(image.Root(), 0);
}

}  // namespace

int SceneImportCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "scene-import";
    SceneImportOptions options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // An option that ends the command line has no value, so it skips its own branch and
        // reaches the "--" branch, whose message covers both cases. A value is taken as it stands,
        // even if it begins with "--".
        const bool hasValue = i + 1 < argc;
        if (a == "--packed") {
            options.packed = true;
        } else if ((a == "--effect" || a == "--textures") && hasValue) {
            (a == "--effect" ? options.effect : options.textures) = argv[++i];
        } else if (a == "--scale" && hasValue) {
            if (!ParseNumber(argv[++i], &options.scale))
                return ToolUsage(("scene-import: --scale wants a positive number, not '" +
                                  std::string(argv[i]) + "'").c_str());
        } else if (a == "--fps" && hasValue) {
            if (!ParseNumber(argv[++i], &options.fps))
                return ToolUsage(("scene-import: --fps wants a positive number, not '" +
                                  std::string(argv[i]) + "'").c_str());
        } else if (a.starts_with("--")) {
            return ToolUsage(("scene-import: unknown option or missing value: " + std::string(a)).c_str());
        } else {
            // Whatever does not begin with "--" is a file name, so options may stand before,
            // between or after the two paths; the first path is the input.
            files.emplace_back(a);
        }
    }
    // Counted after the loop, so a bad option is reported before a wrong number of files.
    if (files.size() != 2) return ToolUsage("scene-import wants IN and OUT.ds2");
    options.input = files[0];
    options.output = files[1];
    std::string problem;
    // Command line mistakes leave through ToolUsage; from here on a failure is one of the import
    // itself, told by the text left in problem.
    if (!ImportScene(options, &problem)) {
        std::fprintf(stderr, "%s: %s\n", name, problem.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

int SceneInfoCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "scene-info";
    if (argc != 2) return ToolUsage("scene-info wants FILE.ds2");
    const char* path = argv[1];
    const std::u16string wide = ToWide(path);
    // Must exist before the file is read, because the messages below take their detail from what
    // it has captured; LastError gets a fallback text for when there is none.
    ErrorCapture capture(kCaptureSlot);
    std::vector<uint8_t> file, image;
    if (!FileReadAll(wide.c_str(), file)) {
        std::fprintf(stderr, "%s: %s: %s\n", name, path,
                     capture.LastError("cannot read the file").c_str());
        return kExitFailure;
    }
    uint32_t meshCount = 0;
    const SceneUnpack result = UnpackSceneFile(wide.c_str(), file, image, &meshCount);
    if (result == SceneUnpack::kBadSignature) {
        // The reader's own words, then what it saw.
        std::fprintf(stderr, "%s: Scene file %s has incorrect file signature!\n", name, path);
        for (const std::u16string& e : capture.Errors())
            std::fprintf(stderr, "%s: %s\n", name, ToUtf8(e.c_str()).c_str());
        return kExitFailure;
    }
    if (result == SceneUnpack::kBadVersion) {
        // The version is the second 32-bit word of the unpacked image, after the signature, and is
        // read from there even though the unpacking refused it.
        std::fprintf(stderr, "%s: Scene file %s has incorrect version %u!  The current version is %u.\n",
                     name, path, ReadU32(image.data() + 4), kSceneVersion);
        return kExitFailure;
    }
    if (result == SceneUnpack::kDamaged) {
        std::fprintf(stderr, "%s: %s\n", name, capture.LastError("the scene file is damaged").c_str());
        return kExitFailure;
    }
    // A plain file starts with the scene signature itself. A packed one shows it only after
    // unpacking, so the raw bytes of file are tested here, not those of image.
    std::printf("file: %s, %zu bytes, %s", path, file.size(),
                ReadU32(file.data()) == kSceneSignature ? "plain" : "packed");
    if (ReadU32(file.data()) != kSceneSignature) std::printf(" (%zu bytes unpacked)", image.size());
    std::printf("\nversion: %u\n", ReadU32(image.data() + 4));
    // SceneImage is given a pointer into image and the mesh count from the unpacking, so image has
    // to stay alive and unchanged while the scene is printed.
    PrintScene(SceneImage(image.data(), meshCount));
    return kExitOk;
}
