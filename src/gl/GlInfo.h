// What the headless OpenGL device offers on this machine, for tools that tell demo makers
// what their effects can count on.
#pragma once

#include <cstdint>
#include <string>

namespace Gl {

struct HeadlessInfo {
    std::string version, renderer, vendor, glsl;
    uint32_t caps = 0;  // Gr::CAPS_* bits
    uint32_t samplesLevel1 = 0, samplesLevel2 = 0;  // of antialias levels 1 and 2
    int maxSamples = 0, maxTextureSize = 0, maxCubeMapSize = 0, maxRenderbufferSize = 0;
    int maxDrawBuffers = 0, maxClipDistances = 0, maxTextureUnits = 0, maxUniformBlockSize = 0;
    bool s3tc = false;  // without it DXT textures are decoded
};

// Creates a headless device, reads what it offers and releases it again. False, with the
// device's reason in error, when no device starts.
bool QueryHeadlessInfo(HeadlessInfo& info, std::string& error);

}  // namespace Gl
