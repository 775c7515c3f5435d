// A GL 4.5 core context without a window (Mesa, surfaceless EGL), made once and shared by the
// effect-file tests that link or run the generated programs, and the linking itself.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
// Must stay above the include: glcorearb.h declares function prototypes only when this is defined,
// and the direct calls below, such as glCreateShader, would not compile without them.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdlib>
#include <string>

#include "effectfile/EffectFile.h"

class Gl {
public:
    // The first call builds the context and later calls return the stored result. The context is
    // current on the thread that made that first call, so GL work belongs on the same thread,
    // after this returned true.
    static bool Available() {
        static Gl gl;
        return gl.ok_;
    }

private:
    Gl() {
        // The last argument 0 keeps a value already set in the environment.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) return;
        if (!eglBindAPI(EGL_OPENGL_API)) return;
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  4,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  5,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
        EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (c == EGL_NO_CONTEXT) return;
        ok_ = eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c);
    }
    bool ok_ = false;
};

// Returns 0 on failure and appends the stage, the driver's message and the source to the log, so
// errors of both stages can reach Link's caller.
inline GLuint Shader(GLenum type, const std::string& src, std::string& log) {
    GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[4096] = {};
        glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
        log += std::string(type == GL_VERTEX_SHADER ? "vertex: " : "pixel: ") + buf + "\n" + src;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Links a program; empty on success, else the driver's log.
inline std::string Link(const FxProgram& prog, GLuint* out = nullptr) {
    std::string log;
    GLuint vs = Shader(GL_VERTEX_SHADER, prog.vertexGlsl, log);
    GLuint ps = Shader(GL_FRAGMENT_SHADER, prog.pixelGlsl, log);
    if (!vs || !ps) return log.empty() ? "compile failed" : log;
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, ps);
    glLinkProgram(p);
    // An attached shader is only marked for deletion and goes away with the program, so this
    // covers both outcomes of the link.
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[4096] = {};
        glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
        glDeleteProgram(p);
        return std::string("link: ") + buf;
    }
    // The caller owns a program handed out here; on failure the target is left untouched.
    if (out)
        *out = p;
    else
        glDeleteProgram(p);
    return {};
}
