/*
 * Starts a headless device, copies its strings, capabilities and limits into a plain struct, and
 * releases the device before returning. The GL queries need the context that the device brings up,
 * so they sit between Initialize and Release.
 */
#include "gl/GlInfo.h"

#include "gl/GlApi.h"
#include "gl/GlDevice.h"
#include "gl/GlFormat.h"
#include "runtime/Heap.h"

namespace Gl {

namespace {

std::string String(GLenum name) {
    const GLubyte* s = glGetString(name);
    // glGetString gives null on an error, and a std::string must not be made from null.
    return s ? reinterpret_cast<const char*>(s) : "?";
}

int Integer(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

}  // namespace

bool QueryHeadlessInfo(HeadlessInfo& info, std::string& error) {
    CGlDevice* device = QM_NEW(CGlDevice, Gr::DEVICE_HEADLESS);
    if (!device->Initialize()) {
        // The reason is taken before Release, which may delete the device.
        error = device->GetInitError();
        device->Release();
        return false;
    }
    info.version = String(GL_VERSION);
    info.renderer = String(GL_RENDERER);
    info.vendor = String(GL_VENDOR);
    info.glsl = String(GL_SHADING_LANGUAGE_VERSION);
    info.caps = device->GetCaps();
    info.samplesLevel1 = device->SamplesForLevel(1);
    info.samplesLevel2 = device->SamplesForLevel(2);
    info.maxSamples = Integer(GL_MAX_SAMPLES);
    info.maxTextureSize = Integer(GL_MAX_TEXTURE_SIZE);
    info.maxCubeMapSize = Integer(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    info.maxRenderbufferSize = Integer(GL_MAX_RENDERBUFFER_SIZE);
    info.maxDrawBuffers = Integer(GL_MAX_DRAW_BUFFERS);
    info.maxClipDistances = Integer(GL_MAX_CLIP_DISTANCES);
    info.maxTextureUnits = Integer(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    info.maxUniformBlockSize = Integer(GL_MAX_UNIFORM_BLOCK_SIZE);
    // Read after Initialize, since the flag is set once a context shows the extension.
    info.s3tc = IsS3tcAvailable();
    device->Release();
    return true;
}

}  // namespace Gl
