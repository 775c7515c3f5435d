// The render module: materials, textures, image resources, spherical-harmonic lighting,
// matrix stacks, and the viewport, scissor, clip-plane and clear functions.
#include "script/ScriptHost.h"
// (the interpreter's header first)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "demo/Demo.h"
#include "demo/Effect.h"
#include "demo/SharedTexture.h"
#include "fx/PostProcess.h"
#include "gr/Device.h"
#include "gr/Gr.h"
#include "gr/MaterialToken.h"
#include "gr/ShMath.h"
#include "package/Package.h"
#include "runtime/Text.h"
#include "scene/ModelNode.h"
#include "script/ImageResource.h"
#include "script/MaterialResource.h"
#include "script/MatrixStack.h"
#include "script/ScriptEffect.h"
#include "script/ScriptObjects.h"

namespace {

// Radians per degree, for the angles of Sh.rotate and drawQuad: 180 * 0.017453292 is about
// 3.14159.
constexpr float kDegrees = 0.017453292f;

// ---- shared drawing objects ----

// Process-wide: made with the first script effect and released with the last (the effects do
// not own them one by one); drawQuad draws through them.
Gr::ICamera* g_camera = nullptr;
// Each DrawQuad call rewrites the four vertices, while the six indices are written once, in
// CreateSharedDrawing.
Gr::IGeometry* g_quad = nullptr;
// Null until the first drawQuad that gets as far as drawing, because the model is created with a
// material; later calls only swap that material.
Gr::IModel* g_quadModel = nullptr;

// ---- Material ----

MaterialObject* AsMaterial(PyObject* o) { return reinterpret_cast<MaterialObject*>(o); }

// The object owns one reference to its material. The null test is needed because MaterialNew can
// leave the field null, when the device fails to make the material.
void MaterialDealloc(PyObject* self) {
    if (Gr::IMaterial* m = AsMaterial(self)->material) m->Release();
    Py_TYPE(self)->tp_free(self);
}

// Builds the object in two stages: it first holds the built-in textured material, then the one
// made from the package file. A file that can't be read raises IOError, with or without a device.
// A material that can't be created from a file that was read raises nothing: the object then holds
// null, and its methods return None.
PyObject* MaterialNew(PyTypeObject* type, PyObject* args, PyObject*) {
    const char* fileName;
    if (!PyArg_ParseTuple(args, "s", &fileName)) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Gr::IDevice* device = GetScriptDevice();
    // Stored in the object at once, so that the Py_DECREF on the failure path releases it through
    // MaterialDealloc.
    AsMaterial(self)->material = CreateBuiltInTexturedMaterial(device);
    char16_t wide[260];
    ToWide(wide, 260, fileName);
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(wide, bytes)) {
        std::printf("Could not find material '%s'\n", fileName);
        std::fflush(stdout);
        Py_DECREF(self);
        // The interpreter's generic "returned NULL without setting an exception" hides which
        // file a demo maker has to fix.
        return PyErr_Format(PyExc_IOError, "Could not find material '%s'", fileName);
    }
    // Without a device the object keeps what CreateBuiltInTexturedMaterial returned. With one, the
    // old reference is released before the field is overwritten, as nothing else would release it.
    if (device) {
        if (AsMaterial(self)->material) AsMaterial(self)->material->Release();
        AsMaterial(self)->material = device->CreateMaterialFromFile(wide, bytes.size(), bytes.data());
    }
    return self;
}

PyObject* GetTechniques(PyObject* self, PyObject*) {
    Gr::IMaterial* m = AsMaterial(self)->material;
    if (!m) Py_RETURN_NONE;
    PyObject* list = PyList_New(0);
    // The list test covers both a failed PyList_New and a failure inside the loop, so either one
    // ends it.
    for (uint32_t i = 0, n = m->GetTechniqueCount(); list && i < n; ++i) {
        char text[Gr::kTokenMaxLetters + 1];
        Gr::TokenText(m->GetTechniqueToken(i), text);
        PyObject* s = PyUnicode_FromString(text);
        // Py_CLEAR drops the partly filled list and sets the pointer to null, so the method
        // returns null with the Python error already set.
        if (!s || PyList_Append(list, s) < 0) Py_CLEAR(list);
        // PyList_Append takes a reference of its own, so the one from PyUnicode_FromString must be
        // given up here; s may be null.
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
    // Only a real float is taken as a single value: the integer 1 ends in the TypeError below,
    // though integers are accepted inside a tuple.
    if (PyFloat_Check(value)) {
        v[0] = v[1] = v[2] = v[3] = float(PyFloat_AsDouble(value));
    } else if (PyTuple_Check(value) && PyTuple_GET_SIZE(value) == 4) {
        for (unsigned i = 0; i < 4; ++i) {
            PyObject* item = PyTuple_GET_ITEM(value, i);
            if (!PyFloat_Check(item) && !PyLong_Check(item))
                return PyErr_Format(PyExc_TypeError, "setConstant tuple item %u is not a float.", i);
            double d = PyFloat_AsDouble(item);
            // -1.0 is both a valid number and the error result of PyFloat_AsDouble, so only
            // PyErr_Occurred tells them apart. An integer too large for a double fails here.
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
        // The interpreter's own message about the argument is dropped in favour of one fixed text
        // for every kind of bad call.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Expected string.");
        return nullptr;
    }
    if (Gr::IMaterial* m = AsMaterial(self)->material) m->SetTechnique(Gr::NameToken(name));
    Py_RETURN_NONE;
}

// Binds a texture given in one of three forms: a package file name, which is loaded on each call,
// an Image object or a Texture object. Py_IS_TYPE matches the exact type, so an instance of a
// subclass would be refused.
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
        // A missing device, an unreadable file, an empty file and a failed load all leave t null
        // and end in the same IOError.
        if (device && ReadPackageFile(wide, bytes) && !bytes.empty())
            t = device->LoadTextureFromFileData(wide, bytes.size(), bytes.data(), false);
        if (!t) return PyErr_Format(PyExc_IOError, "Error loading texture '%s'", file);
        m->SetTexture(token, t);
        // This gives up the reference that came from the load. The two branches below release
        // nothing, as their textures belong to the objects passed in.
        t->Release();
    } else if (Py_IS_TYPE(value, &ImageType)) {
        CImageResource* r = reinterpret_cast<ImageObject*>(value)->resource;
        // An image without a resource passes a null texture for the slot and raises no error.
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
    // Drops the one reference that NewTexture took over from its caller.
    if (Gr::ITexture* t = reinterpret_cast<TextureObject*>(self)->texture) t->Release();
    Py_TYPE(self)->tp_free(self);
}

// ---- Image ----

PyObject* GetDims(PyObject* self, PyObject*) {
    CImageResource* r = reinterpret_cast<ImageObject*>(self)->resource;
    // None tells the script that there is no size to give, either because the image has no
    // resource or because the resource has no texture at this moment.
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
    // One row per colour channel: red, green, blue. Only the first order * order entries of a row
    // count; the rows have the size of the largest order, so that a change of order in ShAssign
    // needs no new memory.
    PyObject_HEAD float c[3][kShMaxCoeffs];
    uint32_t order;
};
ShObject* AsSh(PyObject* o) { return reinterpret_cast<ShObject*>(o); }

// Makes an Sh with all coefficients zero, that is, with no light. Order 0 is accepted and has no
// coefficients, so getCoeff then returns an empty list.
PyObject* ShNew(PyTypeObject* type, PyObject* args, PyObject*) {
    unsigned int order;
    if (!PyArg_ParseTuple(args, "I", &order)) return nullptr;
    // This bound keeps order * order within the fixed rows of c. The other methods index by order
    // without testing it again, and ShAssign can only copy an order that passed here.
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

// The coefficients lie inside the object itself, so there is nothing else to release.
void ShDealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyObject* ShAssign(PyObject* self, PyObject* args) {
    PyObject* other;
    if (!PyArg_ParseTuple(args, "O:assign", &other)) return nullptr;
    if (!Py_IS_TYPE(other, &ShType))
        return PyErr_Format(PyExc_TypeError, "assign expected Sh not '%s'.", Py_TYPE(other)->tp_name);
    // The whole array is copied along with the order, so this object takes on the other's order
    // even where the two differed, and setCoeff then expects a list of the new length.
    std::memcpy(AsSh(self)->c, AsSh(other)->c, sizeof(AsSh(self)->c));
    AsSh(self)->order = AsSh(other)->order;
    Py_RETURN_NONE;
}

// Adds a light's coefficients to the object channel by channel. The sum is written over its first
// operand, so lights pile up until zero, assign or setCoeff replaces them.
void AddLight(ShObject* sh, const float (&t)[3][kShMaxCoeffs]) {
    for (int c = 0; c < 3; ++c) ShAdd(sh->order, sh->c[c], sh->c[c], t[c]);
}

// Expects two tuples of three numbers, direction and colour. The light is evaluated into a
// temporary at this object's order and then added, since writing straight into c would lose the
// lights already there.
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

// Works as ShAddDirLight does, but with three tuples: the direction, then the top and the bottom
// colour.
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

PyObject* ShApply(PyObject* self, PyObject* args) {
    PyObject* model;
    if (!PyArg_ParseTuple(args, "O:apply", &model)) return nullptr;
    // A null result is taken to mean that the argument is not a scene model, and becomes a
    // TypeError naming the type that was passed.
    NScene::CModelNode* node = SceneModelNode(model);
    if (!node)
        return PyErr_Format(PyExc_TypeError, "apply expected model not '%s'.", Py_TYPE(model)->tp_name);
    ShObject* sh = AsSh(self);
    // Hands over the coefficients as they are now. A script that changes the Sh should call apply
    // again rather than count on the model following it.
    node->ApplyLighting(sh->order, sh->c[0], sh->c[1], sh->c[2]);
    Py_RETURN_NONE;
}

// Returns the three channels one after another in a flat list, the same layout that ShSetCoeff
// reads. At order 3 each channel has 9 coefficients, so the list has 27 and green starts at index
// 9.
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

// Uses only the file name of the image: the cube texture is fetched through LoadSharedCubeTexture,
// not taken from the resource's own texture. If there is no device, or the cube can't be loaded or
// read back, the coefficients stay as they were and the script gets None without an error.
PyObject* ShProjectCube(PyObject* self, PyObject* args) {
    PyObject* image;
    if (!PyArg_ParseTuple(args, "O:projectCubeMap", &image)) return nullptr;
    if (!Py_IS_TYPE(image, &ImageType))
        return PyErr_Format(PyExc_TypeError, "projectCubeMap expected imageResource not '%s'.",
                            Py_TYPE(image)->tp_name);
    CImageResource* r = reinterpret_cast<ImageObject*>(image)->resource;
    Gr::CDevice* device = GetScriptDevice();
    if (!r || !device) Py_RETURN_NONE;
    Gr::ITexture* t = LoadSharedCubeTexture(device, r->GetFile());
    uint32_t size = 0;
    std::vector<float> texels;
    if (t && device->ReadCubeTexels(t, &size, texels)) {
        ShObject* sh = AsSh(self);
        ShProjectCubeMap(sh->order, size, texels.data(), sh->c[0], sh->c[1], sh->c[2]);
    }
    // Released whether or not the texels could be read, as the reference from the load belongs to
    // this function.
    if (t) t->Release();
    Py_RETURN_NONE;
}

// Takes the axis as a tuple and the angle in degrees, so 90 becomes about 1.5708 before the matrix
// is built. One matrix serves all three channels.
PyObject* ShRotateFn(PyObject* self, PyObject* args) {
    float axis[3], angle;
    if (!PyArg_ParseTuple(args, "(fff)f:rotate", &axis[0], &axis[1], &axis[2], &angle))
        return nullptr;
    float m[16];
    MatrixRotationAxis(m, axis, angle * kDegrees);
    ShObject* sh = AsSh(self);
    for (int c = 0; c < 3; ++c) {
        // A rotation mixes the coefficients of a band with each other, so each result needs
        // several old values. The copy keeps those intact while the channel is overwritten.
        float copy[kShMaxCoeffs];
        std::memcpy(copy, sh->c[c], sizeof(copy));
        ShRotate(sh->order, sh->c[c], m, copy);
    }
    Py_RETURN_NONE;
}

// Scales in place, with the same factor for red, green and blue, so the brightness changes but not
// the tint.
PyObject* ShScaleFn(PyObject* self, PyObject* args) {
    float amount;
    if (!PyArg_ParseTuple(args, "f:scale", &amount)) return nullptr;
    ShObject* sh = AsSh(self);
    for (int c = 0; c < 3; ++c) ShScale(sh->order, sh->c[c], sh->c[c], amount);
    Py_RETURN_NONE;
}

// Replaces all coefficients from a flat list laid out as getCoeff returns it. The order stays as
// it is, and the list must have exactly 3 * order * order entries for it.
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
    // Values are gathered here first, so that a bad entry late in the list can't leave the object
    // half changed.
    float c[3][kShMaxCoeffs];
    for (uint32_t i = 0; i < 3 * n; ++i) {
        double d = PyFloat_AsDouble(PyList_GET_ITEM(list, Py_ssize_t(i)));
        if (d == -1.0 && PyErr_Occurred()) return nullptr;  // nothing changes
        // The quotient picks the channel and the remainder the coefficient. At order 2, n is 4, so
        // entry 5 goes to c[1][1], the second green one. At order 0 the loop body never runs, so
        // there is no division by zero.
        c[i / n][i % n] = float(d);
    }
    for (int k = 0; k < 3; ++k) std::memcpy(sh->c[k], c[k], n * sizeof(float));
    Py_RETURN_NONE;
}

// Clears the full rows and not just the part in use; the order is kept.
PyObject* ShZero(PyObject* self, PyObject*) {
    std::memset(AsSh(self)->c, 0, sizeof(AsSh(self)->c));
    Py_RETURN_NONE;
}

// The entries are METH_VARARGS even where a function ignores its arguments, so getCoeff and zero
// accept extra ones silently. The row of nulls ends the table.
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
    // Owned by the object: created in StackNew and deleted in StackDealloc.
    PyObject_HEAD CMatrixStack* stack;
};
// An unchecked cast, so o must be a MatrixStack object. The methods get that from the interpreter;
// other callers must see to it themselves.
CMatrixStack* Stack(PyObject* o) { return reinterpret_cast<MatrixStackObject*>(o)->stack; }

// Ignores constructor arguments. The new stack starts with a single identity matrix.
PyObject* StackNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    reinterpret_cast<MatrixStackObject*>(self)->stack = new (std::nothrow) CMatrixStack;
    if (!Stack(self)) {
        // This runs StackDealloc with a null stack, which is fine because deleting null does
        // nothing.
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

// Takes four plain numbers, not an axis tuple as Sh.rotate does, and passes the angle on
// unchanged, so it is in radians where Sh.rotate and drawQuad take degrees.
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

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it. The argument
// must be a MatrixStack object, as its type isn't checked. The pointer leads into the stack's own
// storage: a later push may move that storage, and a pop or the end of the object makes it
// invalid, so read it at once.
const float* MatrixStackTop(PyObject* stack) {
    return Stack(stack)->GetTop();
}

namespace {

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

// With METH_NOARGS the interpreter itself refuses arguments, so identity, pop, push and top need
// no parsing.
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
    // Scales 0 to 1 onto 0 to 255, rounding down: 0.5 gives 127 and 1.0 gives 255. Values outside
    // that range wrap instead of being clamped, so 2.0 gives 510 & 255, which is 254.
    auto byte = [](float v) { return uint32_t(int32_t(std::floor(v * 255.0f))) & 255u; };
    // The script passes red, green, blue, alpha, while the packed word has alpha on top: (1, 0, 0,
    // 1) becomes 0xFFFF0000.
    uint32_t argb = byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
    if (Gr::IDevice* device = GetScriptDevice()) device->Clear(Gr::ClearFlags(uint32_t(flags)), argb);
    Py_RETURN_NONE;
}

// Turns a script rectangle, with its origin at the bottom left, into edges measured from the top.
// The lower quarter of the screen, (0, 0, 1, 0.25), becomes 0, 0.75, 1, 1. Each edge is clamped by
// itself, so a rectangle that sticks out is cut, not moved: x = -0.25 with w = 0.5 leaves 0 to
// 0.25.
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
    // Sets the whole list of planes to this one, so a second call replaces the first plane and
    // doesn't add to it.
    if (Gr::IDevice* device = GetScriptDevice()) device->SetClipPlanes(1, &p);
    Py_RETURN_NONE;
}

PyObject* ResetClipPlane(PyObject*, PyObject*) {
    // A count of zero leaves no plane active.
    if (Gr::IDevice* device = GetScriptDevice()) device->SetClipPlanes(0, nullptr);
    Py_RETURN_NONE;
}

// Draws one textured quad at once, through the shared camera, geometry and model. x and y give the
// centre, from -1 to 1 across the picture; sx and sy are half sizes. The order matters: vertices,
// material, transform and camera must all be set before RenderArea, because the shared objects
// still hold the values of the previous quad.
PyObject* DrawQuad(PyObject*, PyObject* args) {
    float x, y, sx, sy, angle = 0;
    PyObject* material;
    if (!PyArg_ParseTuple(args, "ffffO|f:drawQuad", &x, &y, &sx, &sy, &material, &angle))
        return nullptr;
    if (!Py_IS_TYPE(material, &MaterialType))
        return PyErr_Format(PyExc_TypeError, "drawQuad: Expected material object not '%s'",
                            Py_TYPE(material)->tp_name);
    // The aspect ratio comes from the render context, so without one there is nothing to lay the
    // quad out by.
    if (!g_scriptRenderContext) {
        PyErr_SetString(PyExc_RuntimeError, "drawQuad can only be called from render!");
        return nullptr;
    }
    Gr::IDevice* device = GetScriptDevice();
    Gr::IMaterial* m = AsMaterial(material)->material;
    // Missing drawing objects or an empty material make the call do nothing, without an error.
    if (!device || !g_camera || !g_quad || !m) Py_RETURN_NONE;
    float a = g_scriptRenderContext->aspectRatio;
    struct Vertex {
        float x, y, z, u, v;
    };
    if (auto* v = static_cast<Vertex*>(g_quad->LockVertices(4))) {
        // Top left, top right, bottom left, bottom right, the order that the indices from
        // CreateSharedDrawing rely on. v is 0 at the top, so the image stands upright.
        v[0] = {-sx, sy, 0, 0, 0};
        v[1] = {sx, sy, 0, 1, 0};
        v[2] = {-sx, -sy, 0, 0, 1};
        v[3] = {sx, -sy, 0, 1, 1};
        g_quad->UnlockVertices();
    }
    if (!g_quadModel) {
        // The first quad creates the model with its own material and puts it into the camera's
        // area, which RenderArea draws. That happens once; adding it on each call would put the
        // same model there again.
        g_quadModel = device->CreateModel(1, &g_quad, &m, nullptr, 0);
        if (!g_quadModel) Py_RETURN_NONE;
        if (Gr::IArea* area = g_camera->GetArea()) area->AddModel(g_quadModel);
    } else {
        g_quadModel->SetPartMaterial(0, m);
    }
    // A turn about z (x towards y for positive angles), then the move to the centre; y is
    // measured in half widths, so equal scales give a square.
    float r = angle * kDegrees, c = std::cos(r), s = std::sin(r);
    // Three rows of four, with the translation last in each row. y / a turns the -1 to 1 range
    // into the camera's: with an aspect ratio of 2, y = 1 moves the centre to 0.5, the top edge.
    const float transform[12] = {c, -s, 0, x, s, c, 0, y / a, 0, 0, 1, 0};
    g_quadModel->SetTransform(transform);
    const float eye[3] = {0, 0, 100}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    // The view is 2 wide and 2 / a high, and is set on each call because the aspect ratio can
    // differ between contexts. With a = 2, sx = 1 and sy = 0.5 fill the picture. The quad lies 100
    // from the eye, well between the planes at 0.1 and 1000.
    g_camera->SetOrthographic(eye, target, up, -1, -1 / a, 1, 1 / a, 0.1f, 1000);
    device->RenderArea(g_camera);
    Py_RETURN_NONE;
}

// ---- post-processing ----

CPostProcess* Post() {
    CDemo* demo = GetCurrentDemo();
    return demo && demo->Post().IsInitialized() ? &demo->Post() : nullptr;
}

// Shared body of the simple passes. The format must ask for two integers and then as many floats
// as the flags say, because PyArg_ParseTuple writes through the pointers it is given without
// knowing their types. The callers use neither flag, hasW alone, or both; hasZ alone would parse
// no floats.
PyObject* PassFn(PyObject* args, const char* format, PostTechnique technique, bool hasZ, bool hasW) {
    int source, dest;
    float first = 0, second = 0;
    bool ok = hasZ && hasW ? PyArg_ParseTuple(args, format, &source, &dest, &first, &second)
              : hasW       ? PyArg_ParseTuple(args, format, &source, &dest, &second)
                           : PyArg_ParseTuple(args, format, &source, &dest);
    if (!ok) return nullptr;
    if (CPostProcess* post = Post())
        post->Pass(uint32_t(source), uint32_t(dest), technique, hasZ ? first : 0.0f, second);
    Py_RETURN_NONE;
}

PyObject* PostAdd(PyObject*, PyObject* a) { return PassFn(a, "iif:postAdd", POST_ADD, false, true); }
PyObject* PostAddSmooth(PyObject*, PyObject* a) {
    return PassFn(a, "iif:postAddSmooth", POST_ADD_SMOOTH, false, true);
}
PyObject* PostBlurHorizontal(PyObject*, PyObject* a) {
    return PassFn(a, "iiff:postBlurHorizontal", POST_BLUR_HORZ, true, true);
}
PyObject* PostBlurVertical(PyObject*, PyObject* a) {
    return PassFn(a, "iiff:postBlurVertical", POST_BLUR_VERT, true, true);
}
PyObject* PostCopy(PyObject*, PyObject* a) { return PassFn(a, "ii:postCopy", POST_COPY, false, false); }
PyObject* PostDownSample(PyObject*, PyObject* a) {
    return PassFn(a, "ii:postDownSample", POST_DOWNSAMPLE, false, false);
}
PyObject* PostDownSampleIntensity(PyObject*, PyObject* a) {
    return PassFn(a, "ii:postDownSampleIntensity", POST_IDOWNSAMPLE, false, false);
}
PyObject* PostMod2x(PyObject*, PyObject* a) { return PassFn(a, "iif:postMod2x", POST_MOD2X, false, true); }

PyObject* PostDistort(PyObject*, PyObject* args) {
    int source, dest;
    float amplitude, frequency, time;
    if (!PyArg_ParseTuple(args, "iifff:postDistorty", &source, &dest, &amplitude, &frequency, &time))
        return nullptr;
    if (CPostProcess* post = Post()) {
        const float aft[4] = {amplitude, frequency, time, 0};
        // The three values travel as shader parameters and must be set before the pass that uses
        // them; Pass itself gets only zeros.
        post->SetDistortParams(aft);
        post->Pass(uint32_t(source), uint32_t(dest), POST_DISTORT, 0, 0);
    }
    Py_RETURN_NONE;
}

PyObject* PostGetSurface(PyObject*, PyObject* args) {
    int surface;
    if (!PyArg_ParseTuple(args, "i:postGetSurface", &surface)) return nullptr;
    CPostProcess* post = Post();
    Gr::ITexture* t = post ? post->GetSurface(uint32_t(surface)) : nullptr;
    if (!t) Py_RETURN_NONE;
    // NewTexture takes over a reference, which the Texture object releases when it dies. Without
    // this AddRef it would release one that it was never given.
    t->AddRef();
    return NewTexture(t);
}

// Draws the full target with a script's material, after telling the shader the size of one pixel
// of that target.
PyObject* PostRender(PyObject*, PyObject* args) {
    PyObject* material;
    if (!PyArg_ParseTuple(args, "O:postRender", &material)) return nullptr;
    if (!Py_IS_TYPE(material, &MaterialType))
        return PyErr_Format(PyExc_TypeError, "Expected material not '%s'.", Py_TYPE(material)->tp_name);
    Gr::IDevice* device = GetScriptDevice();
    Gr::IMaterial* m = AsMaterial(material)->material;
    CPostProcess* post = Post();
    if (!device || !m || !post) Py_RETURN_NONE;
    uint32_t w = 0, h = 0;
    post->GetSurfaceSize(post->GetCurrentTarget(), &w, &h);
    // The back buffer's size is taken from the display settings instead, overriding the answer
    // from GetSurfaceSize.
    if (post->GetCurrentTarget() == POST_SURFACE_BACK_BUFFER) {
        w = device->GetCurrentDisplayValue(Gr::DISPLAY_WIDTH);
        h = device->GetCurrentDisplayValue(Gr::DISPLAY_HEIGHT);
    }
    // The size of one pixel as a fraction of the target: 640 by 480 gives 0.0015625 and about
    // 0.00208. A size of zero gives 0 and avoids a division by zero.
    const float parms[4] = {w ? 1.0f / float(w) : 0.0f, h ? 1.0f / float(h) : 0.0f, 0, 0};
    // This overwrites any value the script itself gave blurparms through setConstant.
    m->SetConstant(Gr::NameToken("blurparms"), parms);
    device->DrawQuad(m, nullptr);
    Py_RETURN_NONE;
}

PyObject* PostSetTarget(PyObject*, PyObject* args) {
    int surface;
    if (!PyArg_ParseTuple(args, "i:postSetTarget", &surface)) return nullptr;
    CPostProcess* post = Post();
    // Setting the target that is already current is skipped, so scripts can repeat the call
    // without causing another switch.
    if (post && post->GetCurrentTarget() != uint32_t(surface)) post->SetTarget(uint32_t(surface));
    Py_RETURN_NONE;
}

PyObject* PostSwapScreens(PyObject*, PyObject*) {
    if (CPostProcess* post = Post()) post->SwapScreens();
    Py_RETURN_NONE;
}

PyMethodDef g_methods[] = {
    {"clear", Clear, METH_VARARGS, "clear(flags, color)"},
    {"drawQuad", DrawQuad, METH_VARARGS, "drawQuad(x, y, scaleX, scaleY, material, angle=0)\n\nDraw quad"},
    {"postAdd", PostAdd, METH_VARARGS, "postAdd(source, dest, amount)\n\nAdd source to dest modulated by amount."},
    {"postAddSmooth", PostAddSmooth, METH_VARARGS,
     "postAddSmooth(source, dest, amount)\n\nSmoothly add source to dest modulated by amount."},
    {"postBlurHorizontal", PostBlurHorizontal, METH_VARARGS, "postBlurHorizontal(source, dest, gain, radius)"},
    {"postBlurVertical", PostBlurVertical, METH_VARARGS, "postBlurVertical(source, dest, gain, radius)"},
    {"postCopy", PostCopy, METH_VARARGS, "postCopy(source, dest)"},
    {"postDistort", PostDistort, METH_VARARGS, "postDistort(source, dest, amplitude, frequency, time)"},
    {"postDownSample", PostDownSample, METH_VARARGS, "postDownSample(source, dest)\n\n16-tap downsample"},
    {"postDownSampleIntensity", PostDownSampleIntensity, METH_VARARGS,
     "postDownSampleIntensity(source, dest)\n\n16-tap downsample of intensity"},
    {"postGetSurface", PostGetSurface, METH_VARARGS, "postGetSurface(surface) -> texture"},
    {"postMod2x", PostMod2x, METH_VARARGS, "postMod2x(source, dest, amount)\n\nMod2x source to dest."},
    {"postRender", PostRender, METH_VARARGS, "postRender(material)"},
    {"postSetTarget", PostSetTarget, METH_VARARGS, "postSetTarget(surface)"},
    {"postSwapScreens", PostSwapScreens, METH_VARARGS, "postSwapScreens()"},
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

// The -1 says that the module keeps its state in globals, such as the shared camera and quad, and
// so can't be loaded separately for sub-interpreters.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "render", "Render module.", -1, g_methods,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The type objects are filled in by functions that run during static initialisation, before any
// module is created. They stand outside the unnamed namespace because other source files use them
// too.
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
// No tp_new is set here: Texture objects are made from C++ through NewTexture.
PyTypeObject TextureType = [] {
    PyTypeObject t = MakeType("render.Texture", sizeof(TextureObject), "Texture objects");
    t.tp_dealloc = TextureDealloc;
    return t;
}();
PyTypeObject ImageType = [] {
    PyTypeObject t = MakeType("render.Image", sizeof(ImageObject), "Image objects");
    // Frees the object but not its resource, which it only borrows.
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

// Takes over the caller's reference in every case: it goes into the object, or is released here if
// the object can't be made. The caller must not release it afterwards. Null is allowed.
PyObject* NewMaterial(Gr::IMaterial* material) {
    PyObject* o = MaterialType.tp_alloc(&MaterialType, 0);
    if (!o) {
        if (material) material->Release();
        return nullptr;
    }
    AsMaterial(o)->material = material;
    return o;
}

// Follows the same ownership rule as NewMaterial, so a caller that wants to keep its own reference
// must add one first, as PostGetSurface does.
PyObject* NewTexture(Gr::ITexture* texture) {
    PyObject* o = TextureType.tp_alloc(&TextureType, 0);
    if (!o) {
        if (texture) texture->Release();
        return nullptr;
    }
    reinterpret_cast<TextureObject*>(o)->texture = texture;
    return o;
}

// Unlike the two functions above, this takes no ownership: nothing is released on failure or when
// the object dies. The resource must therefore outlive the Image object, whose methods read
// through the pointer.
PyObject* NewImage(CImageResource* resource) {
    PyObject* o = ImageType.tp_alloc(&ImageType, 0);
    if (o) reinterpret_cast<ImageObject*>(o)->resource = resource;
    return o;
}

// Sets up what drawQuad needs, apart from the model. It overwrites the globals without looking at
// them, so each call has to be paired with ReleaseSharedDrawing before the next. Any step may fail
// and leave its pointer null, which DrawQuad tests for.
void CreateSharedDrawing() {
    Gr::IDevice* device = GetScriptDevice();
    if (!device) return;
    Gr::IArea* area = device->CreateArea();
    if (area) {
        g_camera = device->CreateCamera(area);
        // Only the local reference is given up; DrawQuad later reaches the area through the
        // camera.
        area->Release();
    }
    if (g_camera) {
        const float eye[3] = {0, 0, 100}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        // Just a starting view: DrawQuad sets its own, fitted to the aspect ratio, before each
        // draw.
        g_camera->SetOrthographic(eye, target, up, 0, 0, 1, 1, 0.1f, 1000);
    }
    // Three floats of position and two of texture coordinates, 20 bytes a vertex. This must match
    // the Vertex struct in DrawQuad, which is written straight into the locked buffer.
    const Gr::VertexElement quad[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                      {Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD},
                                      {Gr::VERTEX_END, 0}};
    g_quad = device->CreateGeometry(quad, 0, Gr::GEOMETRY_DYNAMIC);
    // The strip's two triangles, both clockwise on screen (the side Direct3D draws).
    if (g_quad) {
        if (auto* index = static_cast<uint16_t*>(g_quad->LockIndices(6))) {
            const uint16_t strip[6] = {0, 1, 2, 2, 1, 3};
            std::memcpy(index, strip, sizeof(strip));
            g_quad->UnlockIndices();
        }
    }
}

// Releases whatever exists, so it also works after a partly failed setup or when no quad was
// drawn. The pointers must be cleared: DrawQuad tests them, and a stale g_quadModel would be
// reused instead of built anew with the next geometry.
void ReleaseSharedDrawing() {
    if (g_quadModel) g_quadModel->Release();
    if (g_quad) g_quad->Release();
    if (g_camera) g_camera->Release();
    g_quadModel = nullptr;
    g_quad = nullptr;
    g_camera = nullptr;
}

// Creates the module and gives it its constants and types. A null return means that the module
// itself couldn't be created.
PyObject* InitRenderModule() {
    PyObject* m = PyModule_Create(&g_module);
    if (!m) return nullptr;
    // Scripts hand these numbers back to the functions above, which cast them and pass them on
    // unchecked, so they must agree with the C++ values. The clear flags are separate bits: 1 | 2,
    // or 3, clears colour and depth together.
    const struct {
        const char* name;
        long value;
    } constants[] = {{"POST_SURFACE_BACK_BUFFER", 0},  {"POST_SURFACE_RT_QUARTER_A", 1},
                     {"POST_SURFACE_RT_QUARTER_B", 2}, {"POST_SURFACE_RT_SCREEN_A", 3},
                     {"POST_SURFACE_RT_SCREEN_B", 4},  {"CLEAR_COLOR_BUFFER", 1},
                     {"CLEAR_DEPTH_BUFFER", 2}};
    for (const auto& c : constants) PyModule_AddIntConstant(m, c.name, c.value);
    AddModuleTypes(m, {{"Material", &MaterialType},
                       {"Sh", &ShType},
                       {"Texture", &TextureType},
                       {"Image", &ImageType},
                       {"MatrixStack", &MatrixStackType}});
    return m;
}
