// The script objects that more than one module makes: render's Material, Texture and Image,
// and demoMath's float3 and float4x3, with the float3 conversion that every function taking
// a vector applies.
#pragma once

#include "script/ScriptHost.h"

#include <initializer_list>

class CImageResource;
class CSceneResource;
class IResource;
namespace Gr {
class IMaterial;
class ITexture;
}  // namespace Gr
namespace NScene {
class CModelNode;
}

struct MaterialObject {
    PyObject_HEAD Gr::IMaterial* material;  // counted, may be null
};
struct TextureObject {
    PyObject_HEAD Gr::ITexture* texture;  // counted
};
struct ImageObject {
    PyObject_HEAD CImageResource* resource;  // not counted, may be null
};
struct Float3Object {
    PyObject_HEAD float v[3];
};
struct Float4x3Object {
    PyObject_HEAD float m[12];
};

extern PyTypeObject MaterialType, TextureType, ImageType, ShType, MatrixStackType;
extern PyTypeObject Float3Type, Float4x3Type;

// A static type object of the engine's modules.
inline PyTypeObject MakeType(const char* name, size_t size, const char* doc) {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = name;
    t.tp_basicsize = Py_ssize_t(size);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = doc;
    return t;
}

struct ModuleType {
    const char* name;
    PyTypeObject* type;
};
// Readies the types and adds them to the module in order; a type that fails stops the rest.
inline void AddModuleTypes(PyObject* module, std::initializer_list<ModuleType> types) {
    for (const ModuleType& t : types) {
        if (PyType_Ready(t.type) < 0) break;
        Py_INCREF(t.type);
        PyModule_AddObject(module, t.name, reinterpret_cast<PyObject*>(t.type));
    }
}

// Returning null without an error: the interpreter reports its generic failure.
inline PyObject* Silent() {
    return nullptr;
}

// The scene module's Model type and the node behind one of its objects (null when the
// object is of another type).
extern PyTypeObject SceneModelType;
NScene::CModelNode* SceneModelNode(PyObject* object);
// A scene.SceneResource for a scene resource (None-like null resource allowed).
PyObject* NewSceneResource(CSceneResource* resource);

// The top of a render.MatrixStack (a 4x4 row-vector matrix).
const float* MatrixStackTop(PyObject* stack);

// New objects; the material reference is taken over (the caller's reference moves in).
PyObject* NewMaterial(Gr::IMaterial* material);
PyObject* NewTexture(Gr::ITexture* texture);
PyObject* NewImage(CImageResource* resource);
PyObject* NewFloat3(float x, float y, float z);
PyObject* NewFloat4x3(const float m[12]);

// A float3, a tuple of three numbers, or one number for all three; false with the
// interpreter's error set when a number cannot be read.
bool ToFloat3(PyObject* object, float out[3]);
