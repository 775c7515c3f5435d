#include "tool/MaterialCheck.h"

#include <cstdint>

#include "effectfile/EffectFile.h"
#include "gr/MaterialToken.h"

namespace {

struct Named {
    const std::string* name;
    uint32_t token;
};

// Of entries sharing a token only the first declared can be reached: each later one is named
// with it. Techniques that share the part before '_' are variants by design and pass.
void AddCollisions(const char* kind, const char* verb, const std::vector<Named>& entries,
                   bool techniques, std::vector<std::string>& out) {
    for (size_t j = 0; j < entries.size(); ++j) {
        for (size_t i = 0; i < j; ++i) {
            const std::string &a = *entries[i].name, &b = *entries[j].name;
            if (entries[i].token != entries[j].token) continue;
            if (techniques && a.substr(0, a.find('_')) == b.substr(0, b.find('_'))) continue;
            out.push_back(std::string(kind) + " '" + a + "' and '" + b +
                          "' have the same name token, so only '" + a + "' can be " + verb);
            break;
        }
    }
}

}  // namespace

// A material's constants, textures and techniques are found by name token, which keeps only
// the first letters and ignores digits: a collision compiles, and then one entry is never set.
std::vector<std::string> MaterialTokenCollisions(const FxEffect& effect) {
    std::vector<Named> constants, textures, techniques;
    for (const FxParameter& p : effect.parameters) {
        if (p.type == FxBaseType::Float && p.name != "QuelmothMaterial")
            constants.push_back({&p.name, Gr::NameToken(p.name.c_str())});
        else if (IsTexture(p.type))
            textures.push_back({&p.name, Gr::NameToken(p.name.c_str())});
    }
    for (const FxTechnique& t : effect.techniques)
        techniques.push_back({&t.name, Gr::TechniqueToken(t.name.c_str())});
    std::vector<std::string> out;
    AddCollisions("parameters", "set", constants, false, out);
    AddCollisions("textures", "set", textures, false, out);
    AddCollisions("techniques", "chosen", techniques, true, out);
    return out;
}
