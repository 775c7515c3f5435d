// gl-info: what the headless OpenGL device offers on this machine, or why it cannot start.
#include <cstdio>
#include <string>

#include "gl/GlInfo.h"
#include "gr/Gr.h"
#include "tool/Tool.h"

// Asks the graphics layer to describe a headless device and prints the answer to stdout, mostly
// one property to a line. A single query fills the whole info struct, so stdout stays empty unless
// that query succeeded. Extra arguments and a failed query are both reported on stderr, but return
// different exit constants, which keeps wrong usage apart from a device that cannot start.
int GlInfoCommand(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argc > 0 ? argv[0] : "gl-info");
        return kExitUsage;
    }
    Gl::HeadlessInfo info;
    std::string error;
    if (!Gl::QueryHeadlessInfo(info, error)) {
        std::fprintf(stderr, "No headless OpenGL 4.5 core device: %s\n", error.c_str());
        return kExitFailure;
    }
    uint32_t caps = info.caps;
    std::printf("version: %s\n", info.version.c_str());
    std::printf("renderer: %s\n", info.renderer.c_str());
    std::printf("vendor: %s\n", info.vendor.c_str());
    std::printf("glsl: %s\n", info.glsl.c_str());
    // The hex value shows the whole mask, so a set bit that has no name in this list is still
    // visible. A mask of 0 prints as "0x00" with no names after it.
    std::printf("caps: 0x%02x%s%s%s%s%s%s%s\n", caps,
                caps & Gr::CAPS_AUTO_MIPMAPS ? " auto-mipmaps" : "",
                caps & Gr::CAPS_INSTANCING ? " instancing" : "",
                caps & Gr::CAPS_ANTIALIAS_1 ? " antialias-1" : "",
                caps & Gr::CAPS_ANTIALIAS_2 ? " antialias-2" : "",
                caps & Gr::CAPS_RENDER_TO_VERTEX_BUFFER ? " r2vb" : "",
                caps & Gr::CAPS_SHADER_MODEL_2 ? " shader-model-2" : "",
                caps & Gr::CAPS_VERTEX_SHADER_3 ? " vertex-shader-3" : "");
    std::printf("antialias samples: level 1 %u, level 2 %u\n", info.samplesLevel1,
                info.samplesLevel2);
    std::printf("max samples: %d\n", info.maxSamples);
    std::printf("max texture size: %d\n", info.maxTextureSize);
    std::printf("max cube map size: %d\n", info.maxCubeMapSize);
    std::printf("max renderbuffer size: %d\n", info.maxRenderbufferSize);
    std::printf("max draw buffers: %d\n", info.maxDrawBuffers);
    std::printf("max clip distances: %d\n", info.maxClipDistances);
    std::printf("max texture units: %d\n", info.maxTextureUnits);
    std::printf("max uniform block size: %d\n", info.maxUniformBlockSize);
    std::printf("s3tc: %s\n", info.s3tc ? "yes" : "no (DXT textures are decoded)");
    return kExitOk;
}
