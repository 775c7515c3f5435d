/*
 * Turns a plain scene description into the byte image of a scene file and puts it on disk whole.
 * WriteSceneFile has Writer build the image in memory, packs it when asked and hands the bytes to
 * WriteFileWhole, so a scene that is refused does not touch the disk. Writer appends records to
 * one growing buffer and knows them by their offset; the header takes up offset 0, which leaves 0
 * free to mean both no target and refused. Counts, table indices, file name lengths and curve keys
 * are checked along the way, and the first problem found ends the work with a message.
 */
#include "scene/SceneWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compress/Compress.h"
#include "gr/Gr.h"
#include "scene/SceneFile.h"

namespace NScene {

namespace {

// The reader turns file names into 260-unit buffers: a longer name would be cut and name
// another file.
constexpr size_t kMaxFileNameUnits = 259;
// The reader's checks refuse deeper trees.
constexpr uint32_t kMaxDepth = 1024;

// Counts the UTF-16 units that a UTF-8 string turns into, without converting it. Continuation
// bytes (binary 10xxxxxx) add nothing, so a two-byte letter counts 1 and a four-byte character
// counts 2. The bytes are not validated.
size_t Utf16Units(const std::string& s) {
    size_t units = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;  // outside the basic plane: a surrogate pair
    }
    return units;
}

// Appends records and patches the rels that point at them; every offset is from the image
// start while writing.
class Writer {
public:
    Writer(const SceneData& scene, std::vector<uint8_t>& out, std::string* problem)
        : scene_(scene), out_(out), problem_(problem) {}

    bool Run() {
        // The header is reserved first and its fields are filled in as the tables get their
        // offsets. Bytes not written below, such as 8 to 18, stay zero.
        out_.assign(kSceneHeaderSize, 0);
        U32(0, kSceneSignature);
        U32(4, kSceneVersion);
        std::vector<size_t> textures, materials, meshes;
        for (const SceneTextureData& t : scene_.textures) {
            if (!FileName(t.file, "texture", t.file)) return false;
            const size_t name = String(t.file);
            const size_t at = Alloc(5);
            Rel(at, name);
            out_[at + 4] = t.cube ? 1 : 0;
            textures.push_back(at);
        }
        for (const SceneMaterialData& m : scene_.materials) {
            const size_t at = Material(m);
            if (!at) return false;
            materials.push_back(at);
        }
        for (const SceneMeshData& m : scene_.meshes) {
            const size_t at = Mesh(m);
            if (!at) return false;
            meshes.push_back(at);
        }
        size_t root = 0;
        if (scene_.hasRoot && !(root = Node(scene_.root, 0))) return false;
        // No count is written beside the mesh table, unlike the textures and materials that
        // follow. An empty table keeps the zero from the header, because Rels must not be given an
        // empty list.
        if (!meshes.empty()) Rel(19, Rels(meshes));
        U32(23, uint32_t(textures.size()));
        if (!textures.empty()) Rel(27, Rels(textures));
        U32(31, uint32_t(materials.size()));
        if (!materials.empty()) Rel(35, Rels(materials));
        // A rel is measured from its own field: a root record at offset 500 is stored as 500 - 39
        // = 461. Without a root the field is 0.
        Rel(39, root);
        // The final size is known only now. An oversized image may hold offsets that were cut to
        // 32 bits on the way, which does not matter because it is refused here and cleared by
        // WriteSceneImage.
        if (out_.size() > kMaxSceneImage)
            return Fail("the scene needs %zu bytes, more than the %u a scene file may hold",
                        out_.size(), kMaxSceneImage);
        return true;
    }

private:
    // Returns false in every case, so that a caller can return its result directly: functions
    // giving a bool fail with false, those giving an offset fail with 0. A message longer than 511
    // bytes is cut.
    bool Fail(const char* format, ...) {
        if (problem_) {
            char text[512];
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof text, format, args);
            va_end(args);
            *problem_ = text;
        }
        return false;
    }

    // Counts are 32-bit in the file; anything larger is refused before it is cut.
    bool Count(size_t n, const char* what, const char* kind, const std::string& owner) {
        if (n <= 0xFFFFFFFFu) return true;
        return Fail("%s '%s' has %zu %s, more than a scene file can count", kind, owner.c_str(), n,
                    what);
    }
    bool FileName(const std::string& name, const char* kind, const std::string& owner) {
        if (Utf16Units(name) <= kMaxFileNameUnits) return true;
        return Fail("%s '%s': the file name is longer than %zu characters", kind, owner.c_str(),
                    kMaxFileNameUnits);
    }

    // Growing the buffer may move it, so the writer keeps offsets and takes addresses only for the
    // copy at hand. New bytes are zero, and several record fields rely on that.
    size_t Alloc(size_t n) {
        const size_t at = out_.size();
        out_.resize(at + n, 0);
        return at;
    }
    void U32(size_t at, uint32_t v) { std::memcpy(&out_[at], &v, 4); }
    // Targets always lie after their fields, and the image is at most kMaxSceneImage long, so
    // the offset fits; a zero target means no target.
    void Rel(size_t field, size_t target) { U32(field, target ? uint32_t(target - field) : 0); }
    size_t String(const std::string& s) {
        const size_t at = Alloc(s.size() + 1);
        std::memcpy(&out_[at], s.data(), s.size());
        return at;
    }
    size_t Bytes(const void* data, size_t n) {
        if (n == 0) return 0;
        const size_t at = Alloc(n);
        std::memcpy(&out_[at], data, n);
        return at;
    }
    size_t Words(const std::vector<uint32_t>& v) { return Bytes(v.data(), 4 * v.size()); }
    // Each entry is relative to its own slot, not to the start of the list. With no targets this
    // would give the offset of whatever is written next, so callers test for an empty list first.
    size_t Rels(const std::vector<size_t>& targets) {
        const size_t at = Alloc(4 * targets.size());
        for (size_t i = 0; i < targets.size(); ++i) Rel(at + 4 * i, targets[i]);
        return at;
    }

    size_t Material(const SceneMaterialData& m) {
        if (!FileName(m.effect, "material", m.name) ||
            !Count(m.textures.size(), "textures", "material", m.name))
            return 0;
        for (uint32_t t : m.textures)
            if (t >= scene_.textures.size())
                return Fail("material '%s' names texture %u of %zu", m.name.c_str(), t,
                            scene_.textures.size());
        const size_t name = String(m.name), effect = String(m.effect), list = Words(m.textures);
        const size_t at = Alloc(16);
        Rel(at, name);
        Rel(at + 4, effect);
        U32(at + 8, uint32_t(m.textures.size()));
        Rel(at + 12, list);
        return at;
    }

    size_t Mesh(const SceneMeshData& m) {
        Gr::VertexElement elements[16];
        uint32_t stride = 0;
        SceneVertexElements(m.format, elements, &stride);
        if (!Count(m.indices.size(), "indices", "mesh", m.name)) return 0;
        if (m.vertices.size() != size_t(m.vertexCount) * stride)
            return Fail("mesh '%s' has %zu bytes of vertex data, not %u vertices of %u bytes",
                        m.name.c_str(), m.vertices.size(), m.vertexCount, stride);
        if (m.indices.size() % 3)
            return Fail("mesh '%s' has %zu indices, not whole triangles", m.name.c_str(),
                        m.indices.size());
        if (m.material >= scene_.materials.size())
            return Fail("mesh '%s' names material %u of %zu", m.name.c_str(), m.material,
                        scene_.materials.size());
        // The record has no field for the index width; it follows from the vertex count, which is
        // why even a mesh whose indices are all small gets 32-bit ones once it has enough
        // vertices.
        const bool wide = m.vertexCount >= kSceneIndex32Vertices;
        size_t indices = 0;
        if (!m.indices.empty()) {
            indices = Alloc(m.indices.size() * (wide ? 4 : 2));
            for (size_t i = 0; i < m.indices.size(); ++i) {
                const uint32_t index = m.indices[i];
                if (index >= m.vertexCount)
                    return Fail("mesh '%s' has index %u with %u vertices", m.name.c_str(), index,
                                m.vertexCount);
                if (wide) {
                    U32(indices + 4 * i, index);
                } else {
                    out_[indices + 2 * i] = uint8_t(index);
                    out_[indices + 2 * i + 1] = uint8_t(index >> 8);
                }
            }
        }
        const size_t vertices = Bytes(m.vertices.data(), m.vertices.size());
        const size_t at = Alloc(28);
        U32(at + 4, m.format);
        U32(at + 8, uint32_t(m.indices.size()));
        Rel(at + 12, indices);
        U32(at + 16, m.vertexCount);
        Rel(at + 20, vertices);
        U32(at + 24, m.material);
        return at;
    }

    // A curve without keys is written as no curve (rel 0), which means the same to the reader.
    bool Curve(const SceneCurveData& c, uint32_t width, const char* what, const std::string& node,
               size_t* at) {
        *at = 0;
        // Success and offset are returned apart, because offset 0 is a valid answer here: no
        // curve.
        if (c.times.empty()) return true;
        if (!Count(c.times.size(), what, "node", node)) return false;
        // Two position keys need 2 * 3 = 6 values.
        if (c.values.size() != c.times.size() * width)
            return Fail("node '%s': the %s has %zu keys but %zu values", node.c_str(), what,
                        c.times.size(), c.values.size());
        for (size_t i = 0; i < c.times.size(); ++i) {
            // Tested before the order, because a comparison with NaN is false and would let it
            // pass. Equal times are allowed below.
            if (!std::isfinite(c.times[i]))
                return Fail("node '%s': the %s has a key time that is not a number",
                            node.c_str(), what);
            if (i && c.times[i] < c.times[i - 1])
                return Fail("node '%s': the %s has unordered key times (%g after %g)",
                            node.c_str(), what, double(c.times[i]), double(c.times[i - 1]));
        }
        const size_t times = Bytes(c.times.data(), 4 * c.times.size());
        const size_t values = Bytes(c.values.data(), 4 * c.values.size());
        *at = Alloc(12);
        U32(*at, uint32_t(c.times.size()));
        Rel(*at + 4, times);
        Rel(*at + 8, values);
        return true;
    }

    size_t Node(const SceneNodeData& n, uint32_t depth) {
        // The root has depth 0, so the deepest accepted node has depth 1023. The limit also bounds
        // this function's own recursion.
        if (depth >= kMaxDepth)
            return Fail("node '%s' lies deeper than %u levels", n.name.c_str(), kMaxDepth);
        if (!Count(n.children.size(), "children", "node", n.name)) return 0;
        // Children first: their records lie before this one, and the rels still point
        // forward because the child list is written after them.
        std::vector<size_t> children;
        for (const SceneNodeData& child : n.children) {
            const size_t at = Node(child, depth + 1);
            if (!at) return 0;
            children.push_back(at);
        }
        size_t position = 0, rotation = 0, scale = 0, fov = 0;
        if (!Curve(n.position, 3, "position curve", n.name, &position) ||
            !Curve(n.rotation, 4, "rotation curve", n.name, &rotation) ||
            !Curve(n.scale, 1, "scale curve", n.name, &scale))
            return 0;
        size_t list = 0, splines = 0;
        // Only the data that belongs to the node's type is checked and written; a model's
        // field-of-view curve, for example, is ignored.
        if (n.type == NODE_CAMERA &&
            !Curve(n.fieldOfView, 1, "field-of-view curve", n.name, &fov))
            return 0;
        if (n.type == NODE_MODEL) {
            if (!Count(n.meshes.size(), "meshes", "node", n.name)) return 0;
            for (uint32_t m : n.meshes)
                if (m >= scene_.meshes.size())
                    return Fail("node '%s' lists mesh %u of %zu", n.name.c_str(), m,
                                scene_.meshes.size());
            list = Words(n.meshes);
        }
        // Splines gives 0 both for a refusal and for no splines, so the node's own list tells the
        // two apart.
        if (n.type == NODE_SPLINES && !(splines = Splines(n)) && !n.splines.empty()) return 0;
        const size_t name = String(n.name);
        const size_t childList = children.empty() ? 0 : Rels(children);
        // Every node shares 29 bytes. A camera adds two floats and a rel, a model or splines node
        // a count and a rel; the last four of a model's 12 extra bytes stay zero, as do bytes 17
        // to 20 of the shared part.
        const size_t extra = n.type == NODE_SPLINES ? 8 : n.type == NODE_CAMERA || n.type == NODE_MODEL ? 12 : 0;
        const size_t at = Alloc(29 + extra);
        out_[at] = n.type;
        Rel(at + 1, name);
        Rel(at + 5, position);
        Rel(at + 9, rotation);
        Rel(at + 13, scale);
        U32(at + 21, uint32_t(children.size()));
        Rel(at + 25, childList);
        if (n.type == NODE_CAMERA) {
            std::memcpy(&out_[at + 29], &n.nearZ, 4);
            std::memcpy(&out_[at + 33], &n.farZ, 4);
            Rel(at + 37, fov);
        } else if (n.type == NODE_MODEL) {
            U32(at + 29, uint32_t(n.meshes.size()));
            Rel(at + 33, list);
        } else if (n.type == NODE_SPLINES) {
            U32(at + 29, uint32_t(n.splines.size()));
            Rel(at + 33, splines);
        }
        return at;
    }

    // The rel list of the node's splines; 0 when there are none or one is refused.
    size_t Splines(const SceneNodeData& n) {
        if (!Count(n.splines.size(), "splines", "node", n.name)) return 0;
        std::vector<size_t> records;
        for (const SceneSplineData& s : n.splines) {
            const size_t knots = s.knots.size() / 3;
            if (s.knots.size() % 3 || knots > 0xFFFF)
                return Fail("node '%s' has a spline of %zu floats, not at most 65535 knots",
                            n.name.c_str(), s.knots.size());
            const size_t data = Bytes(s.knots.data(), 4 * s.knots.size());
            const size_t at = Alloc(8);
            // Byte 1 stays zero, the knot count takes bytes 2 and 3 with the low byte first, and
            // the rel follows at 4.
            out_[at] = s.closed ? 1 : 0;
            out_[at + 2] = uint8_t(knots);
            out_[at + 3] = uint8_t(knots >> 8);
            Rel(at + 4, data);
            records.push_back(at);
        }
        return records.empty() ? 0 : Rels(records);
    }

    const SceneData& scene_;
    std::vector<uint8_t>& out_;
    std::string* problem_;
};

}  // namespace

bool WriteSceneImage(const SceneData& scene, std::vector<uint8_t>& image, std::string* problem) {
    if (!Writer(scene, image, problem).Run()) {
        image.clear();
        return false;
    }
    return true;
}

bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* problem) {
    const std::string temporary = path + ".part" + std::to_string(getpid());
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the old file in one step. O_EXCL makes the call fail when the name is taken,
    // instead of writing into another file.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    auto fail = [&](const char* what) {
        // errno is saved first, because building the message may change it. For the same reason
        // this has to run before close and unlink on the failure paths.
        const int error = errno;
        if (problem) *problem = std::string(what) + " " + temporary + ": " + std::strerror(error);
        return false;
    };
    if (fd < 0) return fail("cannot create");
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from done. An interrupted
        // call is repeated; a result of 0 counts as failure, so the loop cannot spin.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail("cannot write");
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += size_t(n);
    }
    // close can report a write error that was held back, so the rename is tried only after it
    // succeeds.
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        fail("cannot finish");
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteSceneFile(const std::string& path, const SceneData& scene, bool packed,
                    std::string* problem) {
    std::vector<uint8_t> image;
    if (!WriteSceneImage(scene, image, problem)) return false;
    if (packed) {
        std::vector<uint8_t> packedForm;
        if (!CmpCompressSceneForm(image.data(), image.size(), packedForm)) {
            if (problem) *problem = "the scene cannot be packed";
            return false;
        }
        image.swap(packedForm);
    }
    return WriteFileWhole(path, image, problem);
}

}  // namespace NScene
