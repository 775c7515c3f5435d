// scene-import: what a modelling tool exports (glTF 2.0, FBX, OBJ, Collada, through the Open
// Asset Import Library) turned into a scene file, with the textures and the effect it needs.
//
// Coordinates are converted once, here: the scene's frame is right-handed with Y up and
// cameras looking along their negative Z axis, which is glTF's own, so glTF keeps its numbers;
// the other formats come in through the library's conversion to that frame (the Collada up
// axis, the FBX axis settings) and the root node's transform.
#pragma once

#include <string>

struct SceneImportOptions {
    std::string input, output;
    std::string effect;      // empty: scene-lit.fx, written beside the scene
    float scale = 1.0f;      // applied to every position and distance
    float fps = 0.0f;        // above 0: animations are sampled at this rate
    bool packed = false;
    std::string textures;    // folder, relative to the scene's, for the texture files written
};

// The import; warnings are printed on standard error as they are found, the reason of a
// refusal is returned in problem and nothing is left behind.
bool ImportScene(const SceneImportOptions& options, std::string* problem);

// The default effect file's text: lit, with the base colour texture and a normal map.
extern const char kSceneLitEffect[];
