// The render module: materials, textures, image resources, spherical-harmonic lighting,
// matrix stacks, and the viewport, scissor, clip-plane and clear functions.
#include "script/ScriptHost.h"
// (the interpreter's header first)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "demo/Effect.h"
#include "demo/SharedTexture.h"
#include "gl/GlApi.h"
#include "gl/GlTexture.h"
#include "gr/Gr.h"
#include "gr/MaterialToken.h"
#include "package/Package.h"
#include "runtime/Text.h"
#include "script/ImageResource.h"
#include "script/MaterialResource.h"
#include "script/MatrixStack.h"
#include "script/ScriptEffect.h"
#include "script/ScriptObjects.h"
#include "script/ShMath.h"

namespace NScript {
namespace {

constexpr float kDegrees = 0.017453292f;

// ---- shared drawing objects ----

Gr::ICamera* g_camera = nullptr;
Gr::IGeometry* g_quad = nullptr;
Gr::IModel* g_quadModel = nullptr;

PyTypeObject MakeType(const char* name, size_t size, const char* doc) {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = name;
    t.tp_basicsize = Py_ssize_t(size);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = doc;
    return t;
}

// ---- Material ----

MaterialObject* AsMaterial(PyObject* o) { return reinterpret_cast<MaterialObject*>(o); }

void MaterialDealloc(PyObject* self) {
    if (Gr::IMaterial* m = AsMaterial(self)->material) m->Release();
    Py_TYPE(self)->tp_free(self);
}

PyObject* MaterialNew(PyTypeObject* type, PyObject* args, PyObject*) {
    const char* fileName;
    if (!PyArg_ParseTuple(args, "s", &fileName)) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Gr::IDevice* device = GetScriptDevice();
    AsMaterial(self)->material = CreateBuiltInTexturedMaterial(device);
    char16_t wide[260];
    ToWide(wide, 260, fileName);
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(wide, bytes)) {
        std::printf("Could not find material '%s'\n", fileName);
        std::fflush(stdout);
        Py_DECREF(self);
        return nullptr;  // no error of its own: the interpreter reports its generic one
    }
    if (device) {
        if (AsMaterial(self)->material) AsMaterial(self)->material->Release();
        AsMaterial(self)->material = device->CreateMaterial(bytes.size(), bytes.data());
    }
    return self;
}

PyObject* GetTechniques(PyObject* self, PyObject*) {
    Gr::IMaterial* m = AsMaterial(self)->material;
    if (!m) Py_RETURN_NONE;
    PyObject* list = PyList_New(0);
    for (uint32_t i = 0, n = m->GetTechniqueCount(); list && i < n; ++i) {
        char text[Gr::kTokenMaxLetters + 1];
        Gr::TokenText(m->GetTechniqueToken(i), text);
        PyObject* s = PyUnicode_FromString(text);
        if (!s || PyList_Append(list, s) < 0) Py_CLEAR(list);
        Py_XDECREF(s);
    }
    return list;
}

PyObject* SetConstant(PyObject* self, PyObject* args) {
    const char* name;
    PyObject* value;
    if (!PyArg_ParseTuple(args, "sO:setConstant", &name, &value)) return nullptr;
    Gr::IMaterial* m = AsMaterial(self)->material;
    if (!m) Py_RETURN_NONE;
    float v[4];
    if (PyFloat_Check(value)) {
        v[0] = v[1] = v[2] = v[3] = float(PyFloat_AsDouble(value));
    } else if (PyTuple_Check(value) && PyTuple_GET_SIZE(value) == 4) {
        for (unsigned i = 0; i < 4; ++i) {
            PyObject* item = PyTuple_GET_ITEM(value, i);
            if (!PyFloat_Check(item) && !PyLong_Check(item))
                return PyErr_Format(PyExc_TypeError, "setConstant tuple item %u is not a float.", i);
            double d = PyFloat_AsDouble(item);
            if (d == -1.0 && PyErr_Occurred()) return nullptr;
            v[i] = float(d);
        }
    } else {
        return PyErr_Format(PyExc_TypeError, "setConstant does not accept type '%s'.",
                            Py_TYPE(value)->tp_name);
    }
    m->SetConstant(Gr::NameToken(name), v);
    Py_RETURN_NONE;
}

PyObject* SetTechnique(PyObject* self, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:setTechnique", &name)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Expected string.");
        return nullptr;
    }
    if (Gr::IMaterial* m = AsMaterial(self)->material) m->SetTechnique(Gr::NameToken(name));
    Py_RETURN_NONE;
}

PyObject* SetTexture(PyObject* self, PyObject* args) {
    const char* name;
    PyObject* value;
    if (!PyArg_ParseTuple(args, "sO:setTexture", &name, &value)) return nullptr;
    Gr::IMaterial* m = AsMaterial(self)->material;
    if (!m) Py_RETURN_NONE;
    uint32_t token = Gr::NameToken(name);
    if (PyUnicode_Check(value)) {
        const char* file = PyUnicode_AsUTF8(value);
        if (!file) return nullptr;
        char16_t wide[260];
        ToWide(wide, 260, file);
        std::vector<uint8_t> bytes;
        Gr::IDevice* device = GetScriptDevice();
        Gr::ITexture* t = nullptr;
        if (device && ReadPackageFile(wide, bytes) && !bytes.empty())
            t = device->LoadTextureFromMemory(bytes.size(), bytes.data(), 0);
        if (!t) return PyErr_Format(PyExc_IOError, "Error loading texture '%s'", file);
        m->SetTexture(token, t);
        t->Release();
    } else if (Py_IS_TYPE(value, &ImageType)) {
        CImageResource* r = reinterpret_cast<ImageObject*>(value)->resource;
        m->SetTexture(token, r ? r->GetTexture() : nullptr);
    } else if (Py_IS_TYPE(value, &TextureType)) {
        m->SetTexture(token, reinterpret_cast<TextureObject*>(value)->texture);
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "setTexture must be given a texture, filename, or image resource.");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef g_materialMethods[] = {
    {"getTechniques", GetTechniques, METH_VARARGS,
     "getTechniques() -> list\n\nGets list of names of the techniques the material exposes."},
    {"setConstant", SetConstant, METH_VARARGS,
     "setConstant(name, image)\n\nSet shader constant.\nEx: material.setConstant(\"opacity\", "
     ".75)\nEx: material.setConstant(\"tint\", (1, 0, 0, 1))"},
    {"setTechnique", SetTechnique, METH_VARARGS, "setTechnique(name)"},
    {"setTexture", SetTexture, METH_VARARGS,
     "setTexture(name, image)\n\nBinds image resource to a named texture slot.\nEx: "
     "material.setTexture(\"base\", image)"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Texture ----

void TextureDealloc(PyObject* self) {
    if (Gr::ITexture* t = reinterpret_cast<TextureObject*>(self)->texture) t->Release();
    Py_TYPE(self)->tp_free(self);
}

// ---- Image ----

PyObject* GetDims(PyObject* self, PyObject*) {
    CImageResource* r = reinterpret_cast<ImageObject*>(self)->resource;
    if (!r || !r->GetTexture()) Py_RETURN_NONE;
    uint32_t w = 0, h = 0;
    r->GetTexture()->GetSize(&w, &h);
    return Py_BuildValue("(ii)", int(w), int(h));
}

PyObject* GetFilename(PyObject* self, PyObject*) {
    CImageResource* r = reinterpret_cast<ImageObject*>(self)->resource;
    if (!r) Py_RETURN_NONE;
    char text[260];
    ToUtf8(text, sizeof(text), r->GetFile());
    return PyUnicode_FromString(text);
}

PyMethodDef g_imageMethods[] = {
    {"getDims", GetDims, METH_VARARGS, "getDims()\n\nGet image dimensions"},
    {"getFilename", GetFilename, METH_VARARGS, "getFilename()\n\nGet image filename"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Sh ----

struct ShObject {
    PyObject_HEAD float c[3][kShMaxCoeffs];
    uint32_t order;
};
ShObject* AsSh(PyObject* o) { return reinterpret_cast<ShObject*>(o); }

PyObject* ShNew(PyTypeObject* type, PyObject* args, PyObject*) {
    unsigned int order;
    if (!PyArg_ParseTuple(args, "I", &order)) return nullptr;
    if (order > kShMaxOrder) {
        PyErr_SetString(PyExc_RuntimeError, "Sh order must be <= 6");
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    std::memset(AsSh(self)->c, 0, sizeof(AsSh(self)->c));
    AsSh(self)->order = order;
    return self;
}

void ShDealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyObject* ShAssign(PyObject* self, PyObject* args) {
    PyObject* other;
    if (!PyArg_ParseTuple(args, "O:assign", &other)) return nullptr;
    if (!Py_IS_TYPE(other, &ShType))
        return PyErr_Format(PyExc_TypeError, "assign expected Sh not '%s'.", Py_TYPE(other)->tp_name);
    std::memcpy(AsSh(self)->c, AsSh(other)->c, sizeof(AsSh(self)->c));
    AsSh(self)->order = AsSh(other)->order;
    Py_RETURN_NONE;
}

void AddLight(ShObject* sh, const float (&t)[3][kShMaxCoeffs]) {
    for (int c = 0; c < 3; ++c) ShAdd(sh->order, sh->c[c], sh->c[c], t[c]);
}

PyObject* ShAddDirLight(PyObject* self, PyObject* args) {
    float d[3], col[3];
    if (!PyArg_ParseTuple(args, "(fff)(fff):addDirLight", &d[0], &d[1], &d[2], &col[0], &col[1],
                          &col[2]))
        return nullptr;
    float t[3][kShMaxCoeffs];
    ShEvalDirectionalLight(AsSh(self)->order, d, col[0], col[1], col[2], t[0], t[1], t[2]);
    AddLight(AsSh(self), t);
    Py_RETURN_NONE;
}

PyObject* ShAddHemiLight(PyObject* self, PyObject* args) {
    float d[3], top[3], bottom[3];
    if (!PyArg_ParseTuple(args, "(fff)(fff)(fff):addHemiLight", &d[0], &d[1], &d[2], &top[0],
                          &top[1], &top[2], &bottom[0], &bottom[1], &bottom[2]))
        return nullptr;
    float t[3][kShMaxCoeffs];
    ShEvalHemisphereLight(AsSh(self)->order, d, top, bottom, t[0], t[1], t[2]);
    AddLight(AsSh(self), t);
    Py_RETURN_NONE;
}

PyObject* ShApply(PyObject*, PyObject* args) {
    PyObject* model;
    if (!PyArg_ParseTuple(args, "O:apply", &model)) return nullptr;
    // Scene models come with the scene module; until then nothing is a model.
    return PyErr_Format(PyExc_TypeError, "apply expected model not '%s'.", Py_TYPE(model)->tp_name);
}

PyObject* ShGetCoeff(PyObject* self, PyObject*) {
    ShObject* sh = AsSh(self);
    uint32_t n = sh->order * sh->order;
    PyObject* list = PyList_New(Py_ssize_t(3 * n));
    if (!list) return nullptr;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < n; ++i)
            PyList_SET_ITEM(list, Py_ssize_t(c * n + i), PyFloat_FromDouble(sh->c[c][i]));
    return list;
}

// The texels of a cube texture as floats, face after face; false when it is not a cube.
bool ReadCube(Gr::ITexture* texture, uint32_t* size, std::vector<float>& texels) {
    auto* cube = dynamic_cast<Gl::CGlTextureCube*>(texture);
    if (!cube || !cube->GetGlTexture()) return false;
    // A cube texture reports no size of its own; the API texture knows its side.
    GLint w = 0, h = 0;
    glGetTextureLevelParameteriv(cube->GetGlTexture(), 0, GL_TEXTURE_WIDTH, &w);
    glGetTextureLevelParameteriv(cube->GetGlTexture(), 0, GL_TEXTURE_HEIGHT, &h);
    if (w <= 0 || w != h) return false;
    texels.resize(size_t(w) * w * 6 * 4);
    glGetTextureImage(cube->GetGlTexture(), 0, GL_RGBA, GL_FLOAT,
                      GLsizei(texels.size() * sizeof(float)), texels.data());
    *size = uint32_t(w);
    return true;
}

PyObject* ShProjectCube(PyObject* self, PyObject* args) {
    PyObject* image;
    if (!PyArg_ParseTuple(args, "O:projectCubeMap", &image)) return nullptr;
    if (!Py_IS_TYPE(image, &ImageType))
        return PyErr_Format(PyExc_TypeError, "projectCubeMap expected imageResource not '%s'.",
                            Py_TYPE(image)->tp_name);
    CImageResource* r = reinterpret_cast<ImageObject*>(image)->resource;
    Gr::IDevice* device = GetScriptDevice();
    if (!r || !device) Py_RETURN_NONE;
    Gr::ITexture* t = LoadSharedCubeTexture(device, r->GetFile());
    uint32_t size = 0;
    std::vector<float> texels;
    if (t && ReadCube(t, &size, texels)) {
        ShObject* sh = AsSh(self);
        ShProjectCubeMap(sh->order, size, texels.data(), sh->c[0], sh->c[1], sh->c[2]);
    }
    if (t) t->Release();
    Py_RETURN_NONE;
}

PyObject* ShRotateFn(PyObject* self, PyObject* args) {
    float axis[3], angle;
    if (!PyArg_ParseTuple(args, "(fff)f:rotate", &axis[0], &axis[1], &axis[2], &angle))
        return nullptr;
    float m[16];
    MatrixRotationAxis(m, axis, angle * kDegrees);
    ShObject* sh = AsSh(self);
    for (int c = 0; c < 3; ++c) {
        float copy[kShMaxCoeffs];
        std::memcpy(copy, sh->c[c], sizeof(copy));
        ShRotate(sh->order, sh->c[c], m, copy);
    }
    Py_RETURN_NONE;
}

PyObject* ShScaleFn(PyObject* self, PyObject* args) {
    float amount;
    if (!PyArg_ParseTuple(args, "f:scale", &amount)) return nullptr;
    ShObject* sh = AsSh(self);
    for (int c = 0; c < 3; ++c) ShScale(sh->order, sh->c[c], sh->c[c], amount);
    Py_RETURN_NONE;
}

PyObject* ShSetCoeff(PyObject* self, PyObject* args) {
    PyObject* list;
    if (!PyArg_ParseTuple(args, "O:setCoeff", &list)) return nullptr;
    if (!PyList_Check(list)) return nullptr;  // fails without an error of its own
    ShObject* sh = AsSh(self);
    uint32_t n = sh->order * sh->order;
    if (PyList_GET_SIZE(list) != Py_ssize_t(3 * n))
        return PyErr_Format(PyExc_RuntimeError,
                            "setCoeff requires (%u * 3) coefficients for order %u SH'.", n,
                            sh->order);
    float c[3][kShMaxCoeffs];
    for (uint32_t i = 0; i < 3 * n; ++i) {
        double d = PyFloat_AsDouble(PyList_GET_ITEM(list, Py_ssize_t(i)));
        if (d == -1.0 && PyErr_Occurred()) return nullptr;  // nothing changes
        c[i / n][i % n] = float(d);
    }
    for (int k = 0; k < 3; ++k) std::memcpy(sh->c[k], c[k], n * sizeof(float));
    Py_RETURN_NONE;
}

PyObject* ShZero(PyObject* self, PyObject*) {
    std::memset(AsSh(self)->c, 0, sizeof(AsSh(self)->c));
    Py_RETURN_NONE;
}

PyMethodDef g_shMethods[] = {
    {"assign", ShAssign, METH_VARARGS, "assign(sh)\n\nCopy values from another SH"},
    {"addDirLight", ShAddDirLight, METH_VARARGS, "addDirLight(dir, color)\n\nAdd a directional light"},
    {"addHemiLight", ShAddHemiLight, METH_VARARGS,
     "addHemiLight(dir, top, bottom)\n\nAdd a hemisphere light with top and bottom colors"},
    {"apply", ShApply, METH_VARARGS, "apply(model)\n\nApply the SH to a scene model"},
    {"getCoeff", ShGetCoeff, METH_VARARGS, "getCoeff() -> list\n\nGets the SH coefficients"},
    {"projectCubeMap", ShProjectCube, METH_VARARGS,
     "projectCubeMap(imageResource)\n\nProjects a cubemap into SH"},
    {"rotate", ShRotateFn, METH_VARARGS, "rotate(axis, angle)\n\nRotates SH 'angle' degrees about the axis."},
    {"scale", ShScaleFn, METH_VARARGS, "scale(amount)\n\nApply scaling to the SH"},
    {"setCoeff", ShSetCoeff, METH_VARARGS, "setCoeff(list)\n\nSets the SH coefficients"},
    {"zero", ShZero, METH_VARARGS, "zero()\n\nReset/zero the SH"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- MatrixStack ----

struct MatrixStackObject {
    PyObject_HEAD CMatrixStack* stack;
};
CMatrixStack* Stack(PyObject* o) { return reinterpret_cast<MatrixStackObject*>(o)->stack; }

PyObject* StackNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    reinterpret_cast<MatrixStackObject*>(self)->stack = new (std::nothrow) CMatrixStack;
    if (!Stack(self)) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

void StackDealloc(PyObject* self) {
    delete Stack(self);
    Py_TYPE(self)->tp_free(self);
}

PyObject* StackIdentity(PyObject* self, PyObject*) { Stack(self)->LoadIdentity(); Py_RETURN_NONE; }
PyObject* StackPop(PyObject* self, PyObject*) { Stack(self)->Pop(); Py_RETURN_NONE; }
PyObject* StackPush(PyObject* self, PyObject*) { Stack(self)->Push(); Py_RETURN_NONE; }

PyObject* StackRotate(PyObject* self, PyObject* args) {
    float axis[3], angle;
    if (!PyArg_ParseTuple(args, "ffff:rotate", &axis[0], &axis[1], &axis[2], &angle)) return nullptr;
    Stack(self)->RotateAxis(axis, angle);
    Py_RETURN_NONE;
}

PyObject* StackScale(PyObject* self, PyObject* args) {
    float x, y, z;
    if (!PyArg_ParseTuple(args, "fff:scale", &x, &y, &z)) return nullptr;
    Stack(self)->Scale(x, y, z);
    Py_RETURN_NONE;
}

PyObject* StackTop(PyObject* self, PyObject*) {
    const float* M = Stack(self)->GetTop();
    // Rows of the 4x3 transform: the columns of the row-vector matrix.
    const float m[12] = {M[0], M[4], M[8],  M[12], M[1], M[5],
                         M[9], M[13], M[2], M[6],  M[10], M[14]};
    return NewFloat4x3(m);
}

PyObject* StackTranslate(PyObject* self, PyObject* args) {
    float x, y, z;
    if (!PyArg_ParseTuple(args, "fff:translate", &x, &y, &z)) return nullptr;
    Stack(self)->Translate(x, y, z);
    Py_RETURN_NONE;
}

PyMethodDef g_stackMethods[] = {
    {"identity", StackIdentity, METH_NOARGS, "identity()\n\nLoad identity matrix to top of stack"},
    {"pop", StackPop, METH_NOARGS, "pop()\n\nRemoves the current matrix from the top of the stack"},
    {"push", StackPush, METH_NOARGS, "push()\n\nAdds a matrix to the stack"},
    {"rotate", StackRotate, METH_VARARGS, "rotate(x, y, z, angle)\n\nRotates around an arbitrary axis"},
    {"scale", StackScale, METH_VARARGS, "scale(x, y, z)\n\nScale the current matrix"},
    {"top", StackTop, METH_NOARGS, "top()\n\nGet the matrix at the top of the stack"},
    {"translate", StackTranslate, METH_VARARGS, "translate(x, y, z)\n\nTranslate the current matrix"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- module functions ----

PyObject* Clear(PyObject*, PyObject* args) {
    int flags;
    float c[4];
    if (!PyArg_ParseTuple(args, "i(ffff):clear", &flags, &c[0], &c[1], &c[2], &c[3])) return nullptr;
    auto byte = [](float v) { return uint32_t(int32_t(std::floor(v * 255.0f))) & 255u; };
    uint32_t argb = byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
    if (Gr::IDevice* device = GetScriptDevice()) device->Clear(uint32_t(flags), argb);
    Py_RETURN_NONE;
}

Gr::Rect Normalised(float x, float y, float w, float h) {
    auto clamp = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
    return Gr::Rect{clamp(x), clamp(1 - (y + h)), clamp(x + w), clamp(1 - y)};
}

PyObject* SetViewport(PyObject*, PyObject* args) {
    float x, y, w, h;
    if (!PyArg_ParseTuple(args, "ffff:setViewport", &x, &y, &w, &h)) return nullptr;
    if (Gr::IDevice* device = GetScriptDevice()) device->SetViewport(Normalised(x, y, w, h));
    Py_RETURN_NONE;
}

PyObject* SetScissorRect(PyObject*, PyObject* args) {
    float x, y, w, h;
    if (!PyArg_ParseTuple(args, "ffff:setScissorRect", &x, &y, &w, &h)) return nullptr;
    if (Gr::IDevice* device = GetScriptDevice()) device->SetScissor(Normalised(x, y, w, h));
    Py_RETURN_NONE;
}

PyObject* SetClipPlane(PyObject*, PyObject* args) {
    Gr::Plane p;
    if (!PyArg_ParseTuple(args, "(ffff):setClipPlane", &p.a, &p.b, &p.c, &p.d)) return nullptr;
    if (Gr::IDevice* device = GetScriptDevice()) device->SetClipPlanes(1, &p);
    Py_RETURN_NONE;
}

PyObject* ResetClipPlane(PyObject*, PyObject*) {
    if (Gr::IDevice* device = GetScriptDevice()) device->SetClipPlanes(0, nullptr);
    Py_RETURN_NONE;
}

PyMethodDef g_methods[] = {
    {"clear", Clear, METH_VARARGS, "clear(flags, color)"},
    {"resetClipPlane", ResetClipPlane, METH_VARARGS, "resetClipPlane()\n\nDisables clip plane"},
    {"setClipPlane", SetClipPlane, METH_VARARGS,
     "setClipPlane(plane)\n\nSets clip plane.\nEx: setClipPlane((0, 0, 1, 0))"},
    {"setScissorRect", SetScissorRect, METH_VARARGS,
     "setScissorRect(x, y, width, height)\n\nSets the scissor rectangle.  Any pixels outside "
     "this rectangle are not drawn."},
    {"setViewport", SetViewport, METH_VARARGS,
     "setViewport(x, y, width, height)\n\nSets the viewport.  Scales all rendering to fit in the "
     "rectangle."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "render", "Render module.", -1, g_methods,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyTypeObject MaterialType = [] {
    PyTypeObject t = MakeType("render.Material", sizeof(MaterialObject), "Material objects");
    t.tp_dealloc = MaterialDealloc;
    t.tp_methods = g_materialMethods;
    t.tp_new = MaterialNew;
    return t;
}();
PyTypeObject ShType = [] {
    PyTypeObject t = MakeType("render.Sh", sizeof(ShObject), "Sh objects");
    t.tp_dealloc = ShDealloc;
    t.tp_methods = g_shMethods;
    t.tp_new = ShNew;
    return t;
}();
PyTypeObject TextureType = [] {
    PyTypeObject t = MakeType("render.Texture", sizeof(TextureObject), "Texture objects");
    t.tp_dealloc = TextureDealloc;
    return t;
}();
PyTypeObject ImageType = [] {
    PyTypeObject t = MakeType("render.Image", sizeof(ImageObject), "Image objects");
    t.tp_dealloc = [](PyObject* self) { Py_TYPE(self)->tp_free(self); };
    t.tp_methods = g_imageMethods;
    return t;
}();
PyTypeObject MatrixStackType = [] {
    PyTypeObject t = MakeType("render.MatrixStack", sizeof(MatrixStackObject), "MatrixStack objects");
    t.tp_dealloc = StackDealloc;
    t.tp_methods = g_stackMethods;
    t.tp_new = StackNew;
    return t;
}();

PyObject* NewMaterial(Gr::IMaterial* material) {
    PyObject* o = MaterialType.tp_alloc(&MaterialType, 0);
    if (!o) {
        if (material) material->Release();
        return nullptr;
    }
    AsMaterial(o)->material = material;
    return o;
}

PyObject* NewTexture(Gr::ITexture* texture) {
    PyObject* o = TextureType.tp_alloc(&TextureType, 0);
    if (!o) {
        if (texture) texture->Release();
        return nullptr;
    }
    reinterpret_cast<TextureObject*>(o)->texture = texture;
    return o;
}

PyObject* NewImage(CImageResource* resource) {
    PyObject* o = ImageType.tp_alloc(&ImageType, 0);
    if (o) reinterpret_cast<ImageObject*>(o)->resource = resource;
    return o;
}

void CreateSharedDrawing() {
    Gr::IDevice* device = GetScriptDevice();
    if (!device) return;
    Gr::IArea* area = device->CreateArea();
    if (area) {
        g_camera = device->CreateCamera(area);
        area->Release();
    }
    if (g_camera) {
        const float eye[3] = {0, 0, 100}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        g_camera->SetOrthographic(eye, target, up, 0, 0, 1, 1, 0.1f, 1000);
    }
    const Gr::VertexElement quad[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                      {Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD},
                                      {Gr::VERTEX_END, 0}};
    g_quad = device->CreateGeometry(quad, 0, Gr::GEOMETRY_DYNAMIC);
}

void ReleaseSharedDrawing() {
    if (g_quadModel) g_quadModel->Release();
    if (g_quad) g_quad->Release();
    if (g_camera) g_camera->Release();
    g_quadModel = nullptr;
    g_quad = nullptr;
    g_camera = nullptr;
}

PyObject* InitRenderModule() {
    PyObject* m = PyModule_Create(&g_module);
    if (!m) return nullptr;
    const struct {
        const char* name;
        long value;
    } constants[] = {{"POST_SURFACE_BACK_BUFFER", 0},  {"POST_SURFACE_RT_QUARTER_A", 1},
                     {"POST_SURFACE_RT_QUARTER_B", 2}, {"POST_SURFACE_RT_SCREEN_A", 3},
                     {"POST_SURFACE_RT_SCREEN_B", 4},  {"CLEAR_COLOR_BUFFER", 1},
                     {"CLEAR_DEPTH_BUFFER", 2}};
    for (const auto& c : constants) PyModule_AddIntConstant(m, c.name, c.value);
    const struct {
        const char* name;
        PyTypeObject* type;
    } types[] = {{"Material", &MaterialType},
                 {"Sh", &ShType},
                 {"Texture", &TextureType},
                 {"Image", &ImageType},
                 {"MatrixStack", &MatrixStackType}};
    for (const auto& t : types) {
        if (PyType_Ready(t.type) < 0) break;
        Py_INCREF(t.type);
        PyModule_AddObject(m, t.name, reinterpret_cast<PyObject*>(t.type));
    }
    return m;
}

}  // namespace NScript
