#include "gl/GlInfo.h"

#include <cstdio>

#include "gl/GlApi.h"
#include "gl/GlDevice.h"
#include "gl/GlFormat.h"
#include "runtime/Heap.h"

int GlInfoCommand(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argc > 0 ? argv[0] : "gl-info");
        return 2;
    }
    Gl::CGlDevice* device = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
    if (!device->Initialize()) {
        std::fprintf(stderr, "No headless OpenGL 4.5 core device: %s\n", device->GetInitError());
        device->Release();
        return 1;
    }
    auto str = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? reinterpret_cast<const char*>(s) : "?";
    };
    auto integer = [](GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return v;
    };
    uint32_t caps = device->GetCaps();
    std::printf("version: %s\n", str(GL_VERSION));
    std::printf("renderer: %s\n", str(GL_RENDERER));
    std::printf("vendor: %s\n", str(GL_VENDOR));
    std::printf("glsl: %s\n", str(GL_SHADING_LANGUAGE_VERSION));
    std::printf("caps: 0x%02x%s%s%s%s%s%s%s\n", caps,
                caps & Gr::CAPS_AUTO_MIPMAPS ? " auto-mipmaps" : "",
                caps & Gr::CAPS_INSTANCING ? " instancing" : "",
                caps & Gr::CAPS_ANTIALIAS_1 ? " antialias-1" : "",
                caps & Gr::CAPS_ANTIALIAS_2 ? " antialias-2" : "",
                caps & Gr::CAPS_RENDER_TO_VERTEX_BUFFER ? " r2vb" : "",
                caps & Gr::CAPS_SHADER_MODEL_2 ? " shader-model-2" : "",
                caps & Gr::CAPS_VERTEX_SHADER_3 ? " vertex-shader-3" : "");
    std::printf("antialias samples: level 1 %u, level 2 %u\n", device->SamplesForLevel(1),
                device->SamplesForLevel(2));
    std::printf("max samples: %d\n", integer(GL_MAX_SAMPLES));
    std::printf("max texture size: %d\n", integer(GL_MAX_TEXTURE_SIZE));
    std::printf("max cube map size: %d\n", integer(GL_MAX_CUBE_MAP_TEXTURE_SIZE));
    std::printf("max renderbuffer size: %d\n", integer(GL_MAX_RENDERBUFFER_SIZE));
    std::printf("max draw buffers: %d\n", integer(GL_MAX_DRAW_BUFFERS));
    std::printf("max clip distances: %d\n", integer(GL_MAX_CLIP_DISTANCES));
    std::printf("max texture units: %d\n", integer(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS));
    std::printf("max uniform block size: %d\n", integer(GL_MAX_UNIFORM_BLOCK_SIZE));
    std::printf("s3tc: %s\n", Gl::IsS3tcAvailable() ? "yes" : "no (DXT textures are decoded)");
    device->Release();
    return 0;
}
