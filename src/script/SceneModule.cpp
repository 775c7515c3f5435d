// The scene module: read-only views of a loaded scene file's records, and scenes built from
// them (a camera, models) that scripts advance and render.
//
// Sections, in order: objects; SceneResource; MaterialData; node data; SplineData; Scene;
// methods of every node object; Camera; Model; procedural nodes; the module.
#include "script/ScriptHost.h"
// (the interpreter's header first)

#include <array>
#include <cstring>
#include <vector>

#include "runtime/Heap.h"
#include "scene/ModelNode.h"
#include "scene/ParticleFieldNode.h"
#include "scene/ParticleFlowNode.h"
#include "scene/PathDeformNode.h"
#include "scene/SceneMath.h"
#include "scene/SceneNode.h"
#include "scene/SceneResource.h"
#include "scene/SplineGrowNode.h"
#include "scene/WaterNode.h"
#include "script/ScriptObjects.h"

using namespace NScene;

namespace {

// ---- objects ------------------------------------------------------------------------------

struct SceneResourceObject {
    // May be null: each method of this object tests for it and answers None, so a wrapper can
    // exist with no resource behind it.
    PyObject_HEAD CSceneResource* resource;  // not counted: the demo owns it
};
// The fields match NodeDataObject in order and type, and they have to: NewData fills in both kinds
// through a NodeDataObject pointer. A field added or moved in one struct must be added or moved in
// the other.
struct MaterialDataObject {
    PyObject_HEAD const uint8_t* record;
    CSceneResource* resource;
};
// NodeData, ModelData and SplinesData alike.
struct NodeDataObject {
    // Points at the record itself, with no count and no copy, so the object is of use only while
    // the scene file stays loaded.
    PyObject_HEAD const uint8_t* record;
    // Handed on from one data object to the next, so a node reached through several getChild calls
    // can still find the resource that builds its materials. Not counted. Calls through it are
    // guarded by a null test.
    CSceneResource* resource;
};
struct SplineDataObject {
    // The record alone is enough: knots are read from it, and what is built from a spline here
    // takes no resource.
    PyObject_HEAD const uint8_t* record;
};
struct SceneObject {
    PyObject_HEAD CScene* scene;  // counted
};
// Every node object. The scene is counted so that its nodes, which its root owns, outlive the
// object even when the script drops the Scene object first.
struct NodeObject {
    // Borrowed, and kept alive by the counted scene beside it. Methods cast it to the node class
    // that the object's Python type was made for, so type and node must match from the constructor
    // on.
    PyObject_HEAD CNode* node;
    CScene* scene;
};

// Declared ahead because the functions below compare with these types or allocate from them, while
// the definitions near the end need the method tables, and those need the functions.
extern PyTypeObject SceneResourceType, MaterialDataType, NodeDataType, ModelDataType,
    SplinesDataType, SplineDataType, SceneType, CameraType, ParticleFieldType, ParticleFlowType,
    PathDeformType, SplineGrowType, WaterType;

// Wraps the record pointer in a view by value; nothing is copied out of the file. It suits
// NodeData, ModelData and SplinesData, which share one layout. SplineData holds a record of
// another kind and goes through Spline() instead.
SceneNode Record(PyObject* o) { return {{reinterpret_cast<NodeDataObject*>(o)->record}}; }
CSceneResource* Resource(PyObject* o) { return reinterpret_cast<NodeDataObject*>(o)->resource; }
CNode* Node(PyObject* o) { return reinterpret_cast<NodeObject*>(o)->node; }
// For Scene objects alone. A node object keeps its node where a Scene keeps its scene, so passing
// one here would give the wrong pointer. Code that holds a node object casts to NodeObject and
// reads the scene from there.
CScene* SceneOf(PyObject* o) { return reinterpret_cast<SceneObject*>(o)->scene; }

// Makes each data object that carries a record and a resource. The type passed in decides which
// methods the script sees, so asModel and asSplines can lay a second object of another type over
// the same record. If the allocation fails the result is null, with Python's memory error set.
PyObject* NewData(PyTypeObject* type, const uint8_t* record, CSceneResource* resource) {
    PyObject* o = type->tp_alloc(type, 0);
    if (o) {
        reinterpret_cast<NodeDataObject*>(o)->record = record;
        reinterpret_cast<NodeDataObject*>(o)->resource = resource;
    }
    return o;
}
PyObject* NewNodeData(SceneNode record, CSceneResource* resource) {
    // A view that tests false means there is no record, and the script gets None instead of an
    // object with nothing behind it. Lookups by name rely on this, as they pass their result here
    // untested.
    if (!record) Py_RETURN_NONE;
    return NewData(&NodeDataType, record.at, resource);
}
PyObject* NewMaterialData(SceneMaterial record, CSceneResource* resource) {
    if (!record) Py_RETURN_NONE;
    return NewData(&MaterialDataType, record.at, resource);
}

// Enough for the data objects, whose pointers are borrowed: there is nothing to release before the
// memory goes back.
void PlainDealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

void SceneDealloc(PyObject* self) {
    // tp_alloc hands out zeroed memory, so the scene is null if the object dies before one was
    // stored. The release comes before tp_free because the pointer lies in the memory being freed.
    if (CScene* s = SceneOf(self)) s->Release();
    Py_TYPE(self)->tp_free(self);
}

void NodeDealloc(PyObject* self) {
    // Releases the scene and not the node, which still belongs to the root. A script that drops
    // its last reference to a camera or model therefore leaves it in the scene.
    if (CScene* s = reinterpret_cast<NodeObject*>(self)->scene) s->Release();
    Py_TYPE(self)->tp_free(self);
}

// A new node object for a node just put under the scene's root.
PyObject* NewNodeObject(PyTypeObject* type, CNode* node, PyObject* scene) {
    // The caller must already have checked that this is a Scene object, since SceneOf casts
    // without looking.
    CScene* s = SceneOf(scene);
    // Done before the allocation so that the node has an owner on every path. If tp_alloc then
    // fails, the node stays in the scene and goes with it, and the script gets the memory error.
    s->GetRoot()->AddChild(node);
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    reinterpret_cast<NodeObject*>(o)->node = node;
    reinterpret_cast<NodeObject*>(o)->scene = s;
    // This count is the one NodeDealloc gives back. Without it, dropping the Scene object could
    // destroy the node while the script still holds this object.
    s->AddRef();
    return o;
}

// ---- SceneResource ------------------------------------------------------------------------

CSceneResource* AsResource(PyObject* self) {
    return reinterpret_cast<SceneResourceObject*>(self)->resource;
}

PyObject* ResourceGetFilename(PyObject* self, PyObject*) {
    CSceneResource* r = AsResource(self);
    if (!r) Py_RETURN_NONE;
    char name[780];
    ToUtf8(name, sizeof name, r->GetFile());
    return PyUnicode_FromString(name);
}

PyObject* ResourceGetMaterial(PyObject* self, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:getMaterial", &name)) return nullptr;
    CSceneResource* r = AsResource(self);
    // Both arms must yield a new reference. Py_RETURN_NONE is a statement and cannot stand inside
    // a conditional expression, hence the comma form, which counts None and then gives it. getNode
    // and getRoot do the same.
    return r ? NewMaterialData(r->FindMaterial(name), r) : (Py_INCREF(Py_None), Py_None);
}

PyObject* ResourceGetNode(PyObject* self, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:getNode", &name)) return nullptr;
    CSceneResource* r = AsResource(self);
    return r ? NewNodeData(r->FindNode(name), r) : (Py_INCREF(Py_None), Py_None);
}

PyObject* ResourceGetRoot(PyObject* self, PyObject*) {
    CSceneResource* r = AsResource(self);
    return r ? NewNodeData(r->GetRoot(), r) : (Py_INCREF(Py_None), Py_None);
}

PyMethodDef g_resourceMethods[] = {
    {"getFilename", ResourceGetFilename, METH_NOARGS,
     "getFilename()\n\nGets filename for scene resource"},
    {"getMaterial", ResourceGetMaterial, METH_VARARGS,
     "getMaterial(name)\n\nGets material with specified name"},
    {"getNode", ResourceGetNode, METH_VARARGS, "getNode(name)\n\nGets node with specified name"},
    {"getRoot", ResourceGetRoot, METH_NOARGS, "getRoot()\n\nGets the root node"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- MaterialData -------------------------------------------------------------------------

PyObject* MaterialGetName(PyObject* self, PyObject*) {
    return PyUnicode_FromString(
        SceneMaterial{{reinterpret_cast<MaterialDataObject*>(self)->record}}.Name());
}

PyMethodDef g_materialMethods[] = {
    {"getName", MaterialGetName, METH_NOARGS, "getName()\n\nGets the name of the material"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- node data ----------------------------------------------------------------------------

PyObject* DataAsModel(PyObject* self, PyObject*) {
    // A node of another type ends in Silent() here, where asSplines answers None. For a model the
    // new object covers the same record under ModelDataType, which adds getMaterial and is one of
    // the types SplineGrow takes. Model and PathDeform want the plain NodeData instead.
    if (Record(self).Type() != NODE_MODEL) return Silent();
    return NewData(&ModelDataType, Record(self).at, Resource(self));
}

PyObject* DataAsSplines(PyObject* self, PyObject*) {
    if (Record(self).Type() != NODE_SPLINES) Py_RETURN_NONE;
    return NewData(&SplinesDataType, Record(self).at, Resource(self));
}

PyObject* DataGetChild(PyObject* self, PyObject* args) {
    unsigned int index;
    // The "I" format converts without a range check, so -1 arrives as 4294967295 and the one
    // comparison below refuses it along with indices that are too large. With 3 children, 0 to 2
    // pass.
    if (!PyArg_ParseTuple(args, "I:getChild", &index)) return nullptr;
    SceneNode record = Record(self);
    if (index >= record.ChildCount())
        return PyErr_Format(PyExc_RuntimeError, "Bad child index for node '%s'.", record.Name());
    // The child inherits this object's resource, so every data object reached from one root refers
    // to the same file.
    return NewNodeData(record.Child(index), Resource(self));
}

PyObject* DataGetChildCount(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(Record(self).ChildCount());
}

PyObject* DataGetName(PyObject* self, PyObject*) {
    return PyUnicode_FromString(Record(self).Name());
}

PyObject* DataGetPosition(PyObject* self, PyObject* args) {
    // Position, rotation, scale and transform are worked out from the record at the time given,
    // and this object keeps nothing between the calls.
    float t, p[3];
    if (!PyArg_ParseTuple(args, "f:getPosition", &t)) return nullptr;
    RecordPosition(Record(self), t, p);
    return Py_BuildValue("(fff)", p[0], p[1], p[2]);
}

PyObject* DataGetRotation(PyObject* self, PyObject* args) {
    float t, q[4];
    if (!PyArg_ParseTuple(args, "f:getRotation", &t)) return nullptr;
    RecordRotation(Record(self), t, q);
    return Py_BuildValue("(ffff)", q[0], q[1], q[2], q[3]);
}

PyObject* DataGetScale(PyObject* self, PyObject* args) {
    float t;
    if (!PyArg_ParseTuple(args, "f:getScale", &t)) return nullptr;
    // A single number: the scale is one factor for the whole node, not one for each axis.
    return PyFloat_FromDouble(RecordScale(Record(self), t));
}

PyObject* DataGetTransform(PyObject* self, PyObject* args) {
    float t, m[12];
    if (!PyArg_ParseTuple(args, "f:getTransform", &t)) return nullptr;
    // Twelve floats, the same number that setTransform copies out of a float4x3, so a script can
    // sample a node's record and hand the matrix to a node object.
    RecordLocalTransform(Record(self), t, m);
    return NewFloat4x3(m);
}

PyObject* DataGetType(PyObject* self, PyObject*) {
    return PyUnicode_FromString(NodeTypeName(Record(self).Type()));
}

PyObject* ModelGetMaterialData(PyObject* self, PyObject*) {
    CSceneResource* r = Resource(self);
    // A model without meshes has no material to give, so that case is settled before
    // GetModelMaterial is asked. An empty record coming back from it turns into None in
    // NewMaterialData.
    if (!r || Record(self).MeshCount() == 0) Py_RETURN_NONE;
    return NewMaterialData(r->GetModelMaterial(Record(self)), r);
}

PyObject* SplinesGetCount(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(Record(self).SplineCount());
}

PyObject* SplinesGet(PyObject* self, PyObject* args) {
    // Read as signed, unlike the index of getChild, so a negative value is caught by its own test.
    // It does not count from the end as in a Python list: with 4 splines, 0 to 3 are accepted and
    // -1 raises RuntimeError.
    int index;
    if (!PyArg_ParseTuple(args, "i:get", &index)) return nullptr;
    const int count = int(Record(self).SplineCount());
    if (index < 0 || index >= count)
        return PyErr_Format(PyExc_RuntimeError, "Index %d out of range, only %d splines.", index,
                            count);
    PyObject* o = SplineDataType.tp_alloc(&SplineDataType, 0);
    if (o) reinterpret_cast<SplineDataObject*>(o)->record = Record(self).Spline(uint32_t(index)).at;
    return o;
}

// The rows common to NodeData, ModelData and SplinesData. Each table repeats them because the
// types are compared by exact identity and share methods through these rows. The macro ends
// without a comma, so the user writes one, then any rows of its own, then the null row that Python
// needs to find the end.
#define QM_NODE_DATA_METHODS                                                                  \
    {"asModel", DataAsModel, METH_NOARGS, "asModel()\n\nGet model data for the node"},         \
        {"asSplines", DataAsSplines, METH_NOARGS, "asSplines()\n\nGet splines data for the node"}, \
        {"getChild", DataGetChild, METH_VARARGS, "getChild(index)\n\nGet child node"},         \
        {"getChildCount", DataGetChildCount, METH_NOARGS,                                      \
         "getChildCount()\n\nGet the number of children for this node"},                       \
        {"getName", DataGetName, METH_NOARGS, "getName()\n\nGets the name of the node"},       \
        {"getPosition", DataGetPosition, METH_VARARGS,                                         \
         "getPosition(time)\n\nGets the position of the node at specified time"},              \
        {"getRotation", DataGetRotation, METH_VARARGS,                                         \
         "getRotation(time)\n\nGets the rotation of the node at specified time"},              \
        {"getScale", DataGetScale, METH_VARARGS,                                               \
         "getScale(time)\n\nGets the scale of the node at specified time"},                    \
        {"getTransform", DataGetTransform, METH_VARARGS,                                       \
         "getTransform(time)\n\nGets the float4x3 transform of the node at specified time"},   \
        {"getType", DataGetType, METH_NOARGS, "getType()\n\nGets the type of the node"}

PyMethodDef g_nodeDataMethods[] = {QM_NODE_DATA_METHODS, {nullptr, nullptr, 0, nullptr}};
PyMethodDef g_modelDataMethods[] = {
    QM_NODE_DATA_METHODS,
    {"getMaterial", ModelGetMaterialData, METH_NOARGS,
     "getMaterial() -> materialData\n\nGets the first material data assigned to the meshes of "
     "the model."},
    {nullptr, nullptr, 0, nullptr}};
PyMethodDef g_splinesDataMethods[] = {
    QM_NODE_DATA_METHODS,
    {"getCount", SplinesGetCount, METH_NOARGS, "getCount()\n\nGets the number of splines"},
    {"get", SplinesGet, METH_VARARGS, "get(index)\n\nGets a spline by index"},
    {nullptr, nullptr, 0, nullptr}};

// ---- SplineData ---------------------------------------------------------------------------

SceneSpline Spline(PyObject* self) {
    return {{reinterpret_cast<SplineDataObject*>(self)->record}};
}

PyObject* SplineGetKnotCount(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(Spline(self).KnotCount());
}

PyObject* SplineGetKnot(PyObject* self, PyObject* args) {
    int index;
    if (!PyArg_ParseTuple(args, "i:getKnot", &index)) return nullptr;
    // The range is settled before Knot() is called to fill k. With 2 knots, 0 and 1 pass, while 2
    // raises "Index 2 out of range, only 2 knots."
    const int count = int(Spline(self).KnotCount());
    if (index < 0 || index >= count)
        return PyErr_Format(PyExc_RuntimeError, "Index %d out of range, only %d knots.", index,
                            count);
    float k[3];
    Spline(self).Knot(uint32_t(index), k);
    return Py_BuildValue("(fff)", k[0], k[1], k[2]);
}

PyMethodDef g_splineMethods[] = {
    {"getKnotCount", SplineGetKnotCount, METH_NOARGS, "getKnotCount()\n\nGets the number of knots"},
    {"getKnot", SplineGetKnot, METH_VARARGS, "getKnot(index)\n\nGets knot value by index"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Scene --------------------------------------------------------------------------------

PyObject* SceneNew(PyTypeObject* type, PyObject*, PyObject*) {
    // Constructor arguments are accepted and ignored. The object takes over the reference the new
    // CScene starts with, and SceneDealloc gives it back. If the allocation fails, no scene is
    // built.
    PyObject* o = type->tp_alloc(type, 0);
    // The scene module acts on the current demo: its scenes are built for that demo's device.
    if (o) reinterpret_cast<SceneObject*>(o)->scene = QM_NEW(CScene, GetScriptDevice());
    return o;
}

PyObject* SceneAdvance(PyObject* self, PyObject* args) {
    float time, elapsed;
    if (!PyArg_ParseTuple(args, "ff:advance", &time, &elapsed)) return nullptr;
    // NewNodeObject hangs every node made by this module under the root, which is why the call
    // goes there and no list of nodes is kept.
    SceneOf(self)->GetRoot()->Advance(time, elapsed);
    Py_RETURN_NONE;
}

PyMethodDef g_sceneMethods[] = {
    {"advance", SceneAdvance, METH_VARARGS,
     "advance(time, elapsed)\n\nAdvance animation on the scene nodes"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- methods of every node object ---------------------------------------------------------

PyObject* NodeAdvance(PyObject* self, PyObject* args) {
    float time, elapsed;
    if (!PyArg_ParseTuple(args, "ff:advance", &time, &elapsed)) return nullptr;
    // Goes straight to this one node instead of through the root, so a script can run it ahead of
    // the rest of the scene.
    Node(self)->Advance(time, elapsed);
    Py_RETURN_NONE;
}

PyObject* NodeBindAnimation(PyObject* self, PyObject* args) {
    PyObject* data;
    if (!PyArg_ParseTuple(args, "O:bindAnimation", &data)) return nullptr;
    // Only plain NodeData passes. ModelData and SplinesData are refused although they carry the
    // same kind of record, because the test is for the exact type. Keep the NodeData object to
    // bind from, not the result of asModel.
    if (!Py_IS_TYPE(data, &NodeDataType))
        return PyErr_Format(PyExc_TypeError, "Expected scene node data not '%s'.",
                            Py_TYPE(data)->tp_name);
    Node(self)->BindAnimation(Record(data));
    Py_RETURN_NONE;
}

PyObject* NodeGetPosition(PyObject* self, PyObject*) {
    float p[3];
    Node(self)->GetPosition(p);
    return Py_BuildValue("(fff)", p[0], p[1], p[2]);
}

PyObject* NodeSetPosition(PyObject* self, PyObject* args) {
    float x, y, z;
    // The parentheses in the format mean one argument that is itself a sequence of three numbers:
    // setPosition((1, 2, 3)) is accepted, setPosition(1, 2, 3) raises TypeError. setRotation and
    // the camera's setTarget work the same way.
    if (!PyArg_ParseTuple(args, "(fff):setPosition", &x, &y, &z)) return nullptr;
    Node(self)->SetPosition(x, y, z);
    Py_RETURN_NONE;
}

PyObject* NodeSetRotation(PyObject* self, PyObject* args) {
    float q[4], p[3], m[12];
    if (!PyArg_ParseTuple(args, "(ffff):setRotation", &q[0], &q[1], &q[2], &q[3])) return nullptr;
    // The node takes a whole transform, so the current position is read first and built into the
    // new matrix. Without this step, turning a node would also move it. The matrix comes from the
    // quaternion and the position alone, so anything else the old transform held, such as a scale,
    // is replaced.
    Node(self)->GetPosition(p);
    TransformFromQuaternion(q, p, m);
    Node(self)->SetTransform(m);
    Py_RETURN_NONE;
}

PyObject* NodeSetTransform(PyObject* self, PyObject* args) {
    PyObject* matrix;
    if (!PyArg_ParseTuple(args, "O:setTransform", &matrix)) return nullptr;
    float m[12];
    // Two sources are accepted. The top of a matrix stack is in the device's form and must be
    // converted, while a float4x3 already holds the twelve floats a node expects and is copied as
    // it is. Both tests are for the exact type, and the casts depend on them.
    if (Py_IS_TYPE(matrix, &MatrixStackType)) {
        TransformFromDevice(MatrixStackTop(matrix), m);
    } else if (Py_IS_TYPE(matrix, &Float4x3Type)) {
        std::memcpy(m, reinterpret_cast<Float4x3Object*>(matrix)->m, sizeof m);
    } else {
        return PyErr_Format(PyExc_TypeError, "Expected float4x3 not '%s'.", Py_TYPE(matrix)->tp_name);
    }
    Node(self)->SetTransform(m);
    Py_RETURN_NONE;
}

PyObject* NodeSetVisible(PyObject* self, PyObject* args) {
    int visible;
    // Python's True and False are integers, so they pass the "i" format, as does any other int; a
    // value other than zero shows the node.
    if (!PyArg_ParseTuple(args, "i:setVisible", &visible)) return nullptr;
    Node(self)->SetVisible(visible != 0);
    Py_RETURN_NONE;
}

// The rows common to every node object. The functions behind them read self as a NodeObject, so a
// table that uses this macro must belong to a type made by NodeType, which gives its objects that
// layout. As above, the comma after it and the closing null row are left to the user.
#define QM_NODE_METHODS                                                                        \
    {"advance", NodeAdvance, METH_VARARGS,                                                     \
     "advance(time, elapsed)\n\nManually advance the node. Useful for example to reset a "     \
     "particle system then advance all the way up to the current time."},                      \
        {"bindAnimation", NodeBindAnimation, METH_VARARGS,                                     \
         "bindAnimation(nodeData)\n\nBind animation data to this node so the node "            \
         "automatically animates when the scene is advanced."},                                \
        {"getPosition", NodeGetPosition, METH_NOARGS,                                          \
         "getPosition() -> position\n\nGets the position of the node"},                        \
        {"setPosition", NodeSetPosition, METH_VARARGS,                                         \
         "setPosition(position)\n\nSets the position of the node"},                            \
        {"setRotation", NodeSetRotation, METH_VARARGS,                                         \
         "setRotation(rotation)\n\nSets the rotation of the node"},                            \
        {"setTransform", NodeSetTransform, METH_VARARGS,                                       \
         "setTransform(matrix)\n\nSets the world transform of the node from a matrix or "      \
         "matrix stack"},                                                                      \
        {"setVisible", NodeSetVisible, METH_VARARGS,                                           \
         "setVisible(visible)\n\nShows or hides the node"}

// ---- Camera -------------------------------------------------------------------------------

CCamera* CameraOf(PyObject* self) { return static_cast<CCamera*>(Node(self)); }

PyObject* CameraNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyObject* scene;
    const char* name;
    if (!PyArg_ParseTuple(args, "Os", &scene, &name)) return nullptr;
    // This has to come before SceneOf, which casts without looking. The test is for the exact
    // type, so an instance of a subclass would be turned away too.
    if (!Py_IS_TYPE(scene, &SceneType)) return Silent();
    return NewNodeObject(type, QM_NEW(CCamera, *SceneOf(scene), name), scene);
}

PyObject* CameraGetTarget(PyObject* self, PyObject*) {
    // The three values are copied into Python floats, so the tuple is a snapshot and does not
    // follow later changes of the target.
    const float* t = CameraOf(self)->GetTarget();
    return Py_BuildValue("(fff)", t[0], t[1], t[2]);
}

PyObject* CameraLookAt(PyObject* self, PyObject* args) {
    PyObject *a, *b, *c;
    if (!PyArg_ParseTuple(args, "OOO:lookAt", &a, &b, &c)) return nullptr;
    // All three arguments are converted before the camera is touched, and the first that fails
    // ends the call. A bad up vector therefore cannot leave the camera with a new eye and an old
    // target.
    float eye[3], at[3], up[3];
    if (!ToFloat3(a, eye) || !ToFloat3(b, at) || !ToFloat3(c, up)) return nullptr;
    CameraOf(self)->LookAt(eye, at, up);
    Py_RETURN_NONE;
}

PyObject* CameraReflectZ(PyObject* self, PyObject* args) {
    float z;
    if (!PyArg_ParseTuple(args, "f:reflectZ", &z)) return nullptr;
    CameraOf(self)->ReflectZ();
    Py_RETURN_NONE;
}

PyObject* CameraRender(PyObject* self, PyObject*) {
    // The scene comes from the camera's own object, so a camera can render even after the script
    // has dropped its Scene. SceneOf would be wrong here, because self is a NodeObject.
    CameraOf(self)->Render(reinterpret_cast<NodeObject*>(self)->scene);
    Py_RETURN_NONE;
}

PyObject* CameraSet(PyObject* self, PyObject* args) {
    PyObject* data;
    float time;
    if (!PyArg_ParseTuple(args, "Of:set", &data, &time)) return nullptr;
    // Two tests are needed: the Python type says only that there is a node record, and the record
    // itself says whether it is a camera. Both come before SetFromRecord, so a refused call leaves
    // the camera as it was.
    if (!Py_IS_TYPE(data, &NodeDataType))
        return PyErr_Format(PyExc_TypeError, "Camera.set expected scene node data not '%s'.",
                            Py_TYPE(data)->tp_name);
    if (Record(data).Type() != NODE_CAMERA)
        return PyErr_Format(PyExc_RuntimeError, "Node '%s' is not a camera.", Record(data).Name());
    CameraOf(self)->SetFromRecord(Record(data), time);
    Py_RETURN_NONE;
}

PyObject* CameraSetTarget(PyObject* self, PyObject* args) {
    float t[3];
    if (!PyArg_ParseTuple(args, "(fff):setTarget", &t[0], &t[1], &t[2])) return nullptr;
    CameraOf(self)->SetTarget(t);
    Py_RETURN_NONE;
}

PyMethodDef g_cameraMethods[] = {
    QM_NODE_METHODS,
    {"getTarget", CameraGetTarget, METH_NOARGS,
     "getTarget() -> target\n\nGet the look at position for the camera"},
    {"lookAt", CameraLookAt, METH_VARARGS, "lookAt(pos, at, up)\n\nSets the camera to look at a location"},
    {"reflectZ", CameraReflectZ, METH_VARARGS, "reflectZ(z)\n\nReflects camera about Z"},
    {"render", CameraRender, METH_NOARGS, "render()\n\nRenders the scene from the camera"},
    {"set", CameraSet, METH_VARARGS, "set(nodeData, time)\n\nSets camera state from camera animation curves"},
    {"setTarget", CameraSetTarget, METH_VARARGS,
     "setTarget(target)\n\nSet the look at position for the camera"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Model --------------------------------------------------------------------------------

PyObject* ModelNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyObject *scene, *data;
    const char* name;
    if (!PyArg_ParseTuple(args, "OsO", &scene, &name, &data)) return nullptr;
    // The data must be the NodeData that getNode, getRoot or getChild returns; the ModelData from
    // asModel is turned away. Both tests must pass before the casts in Record, Resource and
    // SceneOf mean anything.
    if (!Py_IS_TYPE(scene, &SceneType) || !Py_IS_TYPE(data, &NodeDataType)) return Silent();
    SceneNode record = Record(data);
    if (record.Type() != NODE_MODEL)
        return PyErr_Format(PyExc_RuntimeError, "Node '%s' is not a model.", record.Name());
    CSceneResource* resource = Resource(data);
    // Comes before Build so that any relative file name opened while the model is built resolves
    // against the resource's folder. The current folder belongs to the whole process and is not
    // put back here.
    if (resource) resource->MakeFolderCurrent();
    // The node gets its name and contents first and joins the scene last, in NewNodeObject, so the
    // root does not hold it half built.
    auto* node = QM_NEW(CModelNode, *SceneOf(scene));
    node->SetName(name);
    node->Build(resource, record);
    return NewNodeObject(type, node, scene);
}

PyObject* ModelGetMaterial(PyObject* self, PyObject*) {
    Gr::IMaterial* material = static_cast<CModelNode*>(Node(self))->GetMaterial();
    // The node keeps its own reference, so the wrapper needs one more to give up when it dies.
    // Without the AddRef, dropping the Python object would take away the node's reference.
    if (material) material->AddRef();
    return NewMaterial(material);
}

PyMethodDef g_modelMethods[] = {
    QM_NODE_METHODS,
    {"getMaterial", ModelGetMaterial, METH_NOARGS, "getMaterial() -> material\n\nGets the material on the model."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- procedural nodes ---------------------------------------------------------------------

template <typename T>
T* NodeAs(PyObject* self) {
    // The cast is unchecked. It holds because Python's method descriptors refuse a self of another
    // type, and because each type pairs its method table with a constructor that makes this very
    // node class. Putting a method in another type's table would break that.
    return static_cast<T*>(Node(self));
}

PyObject* MaterialOf(Gr::IMaterial* material) {
    // Adds the reference the wrapper will own, for a material that the node goes on holding. The
    // getMaterial methods of the procedural nodes all come through here.
    if (material) material->AddRef();
    return NewMaterial(material);
}

// The checks and the material of the constructors that take scene material data; null with
// the error set when the arguments are refused.
Gr::IMaterial* MaterialArgument(PyObject* scene, PyObject* data) {
    // Callers use SceneOf(scene) once this function has accepted the arguments, so the type must
    // be settled here.
    if (!Py_IS_TYPE(scene, &SceneType)) {
        PyErr_Format(PyExc_TypeError, "Expected SceneData not '%s'.", Py_TYPE(scene)->tp_name);
        return nullptr;
    }
    if (!Py_IS_TYPE(data, &MaterialDataType)) {
        PyErr_Format(PyExc_TypeError, "Expected MaterialData not '%s'.", Py_TYPE(data)->tp_name);
        return nullptr;
    }
    auto* d = reinterpret_cast<MaterialDataObject*>(data);
    // Null without an error: the arguments were of the right types but there is nothing to build
    // from. A null result alone is therefore no sign of refusal, and a caller that must tell the
    // two apart asks PyErr_Occurred().
    if (!d->resource) return nullptr;
    // The folder has to be current before BuildMaterial runs, so that relative file names opened
    // during the build resolve against it. The reference that BuildMaterial returns belongs to the
    // caller.
    d->resource->MakeFolderCurrent();
    return d->resource->BuildMaterial(SceneMaterial{{d->record}});
}

// The whole constructor for node classes built from a scene, a name and a material: ParticleField,
// ParticleFlow and Water. T must have a constructor that takes those three in that order.
template <typename T>
PyObject* NewMaterialNode(PyTypeObject* type, PyObject* args, const char* format) {
    PyObject *scene, *data;
    const char* name;
    // The format must describe an object, a string and an object, in step with the three pointers,
    // as the compiler cannot check it through this parameter. The text after its colon is the name
    // Python puts in its error messages.
    if (!PyArg_ParseTuple(args, format, &scene, &name, &data)) return nullptr;
    Gr::IMaterial* material = MaterialArgument(scene, data);
    // Tests the error and not the pointer, because a null material with no error set is let
    // through to the node.
    if (PyErr_Occurred()) return nullptr;
    auto* node = QM_NEW(T, *SceneOf(scene), name, material);
    // Drops the reference from BuildMaterial once the node exists. The node has to hold its own by
    // then, or the material would be gone.
    if (material) material->Release();
    return NewNodeObject(type, node, scene);
}

// A list (or subclass) converted item by item; false with the error set.
template <typename F>
bool ForList(PyObject* list, F&& each) {
    // Subclasses of list pass, but a tuple or another sequence does not, because the PyList macros
    // below read the list's own storage without checking. An empty list succeeds without a single
    // call of the converter.
    if (!PyList_Check(list)) {
        PyErr_Format(PyExc_TypeError, "Expected list not '%s'.", Py_TYPE(list)->tp_name);
        return false;
    }
    // The size is read again on each pass. Converting an item can run Python code, such as a
    // __float__ method, and if that shortens the list the loop stops at the new end. The items are
    // borrowed references, and the converter must set the error itself before it returns false.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
        if (!each(PyList_GET_ITEM(list, i))) return false;
    return true;
}

bool Float3List(PyObject* list, std::vector<std::array<float, 3>>& out) {
    // A point is appended only once its three floats have been converted. On failure the vector
    // keeps the points before the bad one, so callers return at once and let it go.
    return ForList(list, [&](PyObject* item) {
        std::array<float, 3> v;
        if (!ToFloat3(item, v.data())) return false;
        out.push_back(v);
        return true;
    });
}

// (time, value) pairs; value converts with convert.
template <typename V, typename C>
bool RampList(PyObject* list, std::vector<std::pair<float, V>>& out, C&& convert) {
    return ForList(list, [&](PyObject* item) {
        // Only a tuple of exactly two passes; a list of two is refused. For a tuple of the wrong
        // length the message still names the type, so it reads "got 'tuple'".
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_Format(PyExc_TypeError, "Expected tuple of two elements, got '%s'.",
                         Py_TYPE(item)->tp_name);
            return false;
        }
        const double time = PyFloat_AsDouble(PyTuple_GET_ITEM(item, 0));
        V value = convert(PyTuple_GET_ITEM(item, 1));
        // One test covers both conversions. Python signals a failed number conversion by returning
        // -1, which is also a proper value, so the results alone cannot show whether something
        // went wrong. The pair is appended only after the test, in the order of the list; nothing
        // is sorted here.
        if (PyErr_Occurred()) return false;
        out.emplace_back(float(time), value);
        return true;
    });
}

// ParticleField

PyObject* FieldNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return NewMaterialNode<CFxNodeParticleField>(type, args, "OsO:ParticleField");
}
PyObject* FieldGetMaterial(PyObject* self, PyObject*) {
    return MaterialOf(NodeAs<CFxNodeParticleField>(self)->GetMaterial());
}
PyObject* FieldSetDensity(PyObject* self, PyObject* args) {
    int count;
    if (!PyArg_ParseTuple(args, "i:setDensity", &count)) return nullptr;
    NodeAs<CFxNodeParticleField>(self)->SetDensity(count);
    Py_RETURN_NONE;
}
PyMethodDef g_fieldMethods[] = {
    QM_NODE_METHODS,
    {"getMaterial", FieldGetMaterial, METH_NOARGS,
     "getMaterial() -> material\n\nGets the material on the particle field."},
    {"setDensity", FieldSetDensity, METH_VARARGS, "setDensity(count)\n\nSets the number of particles per chunk."},
    {nullptr, nullptr, 0, nullptr},
};

// ParticleFlow

CParticleFlowNode* Flow(PyObject* self) { return NodeAs<CParticleFlowNode>(self); }

PyObject* FlowNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return NewMaterialNode<CParticleFlowNode>(type, args, "OsO:ParticleFlow");
}
PyObject* FlowAddFlow(PyObject* self, PyObject* args) {
    PyObject* spline;
    if (!PyArg_ParseTuple(args, "O:addFlow", &spline)) return nullptr;
    // A flow can follow a spline from the scene file or a list of points made by the script, and
    // the argument's type picks the AddFlow overload. Either way the script gets the number
    // AddFlow returns.
    if (Py_IS_TYPE(spline, &SplineDataType))
        return PyLong_FromUnsignedLong(Flow(self)->AddFlow(Spline(spline)));
    // Float3List would refuse a non-list as well, but its message would ask for a list. Testing
    // here lets the error name SplineData, the usual argument.
    if (!PyList_Check(spline))
        return PyErr_Format(PyExc_TypeError, "Expected SplineData not '%s'.", Py_TYPE(spline)->tp_name);
    std::vector<std::array<float, 3>> points;
    if (!Float3List(spline, points)) return nullptr;
    return PyLong_FromUnsignedLong(Flow(self)->AddFlow(points));
}
PyObject* FlowClear(PyObject* self, PyObject*) {
    Flow(self)->Clear();
    Py_RETURN_NONE;
}
PyObject* FlowGetFlowCount(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(Flow(self)->GetFlowCount());
}
PyObject* FlowGetMaterial(PyObject* self, PyObject*) { return MaterialOf(Flow(self)->GetMaterial()); }
PyObject* FlowSetColorRamp(PyObject* self, PyObject* args) {
    PyObject* ramp;
    if (!PyArg_ParseTuple(args, "O:setColorRamp", &ramp)) return nullptr;
    std::vector<std::pair<float, uint32_t>> keys;
    // Takes the low bits without an overflow error, so colours may be written as signed or
    // unsigned: -1 and 0xFFFFFFFF both give 0xFFFFFFFF, and 0x1FF00FF00 gives 0xFF00FF00. A value
    // that is not an integer sets an error, which RampList finds.
    auto colour = [](PyObject* v) { return uint32_t(PyLong_AsUnsignedLongMask(v)); };
    if (!RampList(ramp, keys, colour)) return nullptr;
    Flow(self)->SetColorRamp(keys);
    Py_RETURN_NONE;
}
PyObject* FlowSetScaleRamp(PyObject* self, PyObject* args) {
    PyObject* ramp;
    if (!PyArg_ParseTuple(args, "O:setScaleRamp", &ramp)) return nullptr;
    std::vector<std::pair<float, float>> keys;
    auto scale = [](PyObject* v) { return float(PyFloat_AsDouble(v)); };
    if (!RampList(ramp, keys, scale)) return nullptr;
    Flow(self)->SetScaleRamp(keys);
    Py_RETURN_NONE;
}
PyObject* FlowSetFlowRadius(PyObject* self, PyObject* args) {
    int index;
    float start, end;
    if (!PyArg_ParseTuple(args, "iff:setFlowRadius", &index, &start, &end)) return nullptr;
    Flow(self)->SetFlowRadius(index, start, end);
    Py_RETURN_NONE;
}
PyObject* FlowSetLifeTime(PyObject* self, PyObject* args) {
    float shortest, longest;
    if (!PyArg_ParseTuple(args, "ff:setLifeTime", &shortest, &longest)) return nullptr;
    Flow(self)->SetLifeTime(shortest, longest);
    Py_RETURN_NONE;
}
PyObject* FlowSetPeriod(PyObject* self, PyObject* args) {
    // Signed, so that -1, documented as meaning every flow, can reach the node unchanged.
    int index;
    float period;
    if (!PyArg_ParseTuple(args, "if:setPeriod", &index, &period)) return nullptr;
    Flow(self)->SetPeriod(index, period);
    Py_RETURN_NONE;
}
PyObject* FlowSetSort(PyObject* self, PyObject* args) {
    int sort;
    if (!PyArg_ParseTuple(args, "i:setSort", &sort)) return nullptr;
    Flow(self)->SetSort(sort != 0);
    Py_RETURN_NONE;
}
PyMethodDef g_flowMethods[] = {
    QM_NODE_METHODS,
    {"addFlow", FlowAddFlow, METH_VARARGS, "addFlow(spline) -> index\n\nAdds a flow spline to the system."},
    {"clear", FlowClear, METH_NOARGS, "clear()\n\nKills all the particles."},
    {"getFlowCount", FlowGetFlowCount, METH_NOARGS, "getFlowCount()\n\nGets the number of flows."},
    {"getMaterial", FlowGetMaterial, METH_NOARGS,
     "getMaterial() -> material\n\nGets the material on the particle flow."},
    {"setColorRamp", FlowSetColorRamp, METH_VARARGS,
     "setColorRamp(ramp)\n\nRamp is a list of (time, color) tuples."},
    {"setFlowRadius", FlowSetFlowRadius, METH_VARARGS,
     "setFlowRadius(flowIndex, radiusStart, radiusEnd)\n\nSets the start and end radius of the flow "
     "as a whole."},
    {"setScaleRamp", FlowSetScaleRamp, METH_VARARGS,
     "setScaleRamp(ramp)\n\nRamp is a list of (time, scale) tuples."},
    {"setLifeTime", FlowSetLifeTime, METH_VARARGS,
     "setLifeTime(min, max)\n\nSets the range of particle life times."},
    {"setPeriod", FlowSetPeriod, METH_VARARGS,
     "setPeriod(flowIndex, period)\n\nSets the emission period for a particle flow.  If flowIndex == "
     "-1 then the period is applied to all flows in the system."},
    {"setSort", FlowSetSort, METH_VARARGS, "setSort(sort)\n\nSets whether particles should be sorted."},
    {nullptr, nullptr, 0, nullptr},
};

// PathDeform

CFxNodePathDeform* Deform(PyObject* self) { return NodeAs<CFxNodePathDeform>(self); }

PyObject* DeformNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyObject *scene, *data, *splines;
    const char* name;
    if (!PyArg_ParseTuple(args, "OsOO", &scene, &name, &data, &splines)) return nullptr;
    // The second object is NodeData holding a model, as for Model, while the path must be the
    // SplinesData that asSplines returns. DataAsSplines has already checked that record's type, so
    // only the model's needs checking below.
    if (!Py_IS_TYPE(scene, &SceneType) || !Py_IS_TYPE(data, &NodeDataType)) return Silent();
    if (!Py_IS_TYPE(splines, &SplinesDataType))
        return PyErr_Format(PyExc_TypeError, "Expected SplinesData not '%s'.", Py_TYPE(splines)->tp_name);
    SceneNode record = Record(data);
    if (record.Type() != NODE_MODEL)
        return PyErr_Format(PyExc_RuntimeError, "Node '%s' is not a model.", record.Name());
    // The resource and the current folder come from the model's data, not from the splines. The
    // splines give just their record, so the two may come from different scene files.
    CSceneResource* resource = Resource(data);
    if (resource) resource->MakeFolderCurrent();
    return NewNodeObject(
        type, QM_NEW(CFxNodePathDeform, *SceneOf(scene), name, resource, record, Record(splines)),
        scene);
}
PyObject* DeformGetMaterial(PyObject* self, PyObject*) { return MaterialOf(Deform(self)->GetMaterial()); }
PyObject* DeformSetCurvePos(PyObject* self, PyObject* args) {
    float t;
    if (!PyArg_ParseTuple(args, "f:setCurvePos", &t)) return nullptr;
    Deform(self)->SetCurvePos(t);
    Py_RETURN_NONE;
}
PyObject* DeformSetRotate(PyObject* self, PyObject* args) {
    float a, b;
    if (!PyArg_ParseTuple(args, "ff:setRotate", &a, &b)) return nullptr;
    Deform(self)->SetRotate(a, b);
    Py_RETURN_NONE;
}
PyMethodDef g_deformMethods[] = {
    QM_NODE_METHODS,
    {"getMaterial", DeformGetMaterial, METH_NOARGS,
     "getMaterial() -> material\n\nGets the material on the pathDeform."},
    {"setCurvePos", DeformSetCurvePos, METH_VARARGS,
     "setCurvePos(t)\n\nSets position along the curve from 0 to 1."},
    {"setRotate", DeformSetRotate, METH_VARARGS, "setRotate(angle0, angle1)"},
    {nullptr, nullptr, 0, nullptr},
};

// SplineGrow

CFxNodeSplineGrow* Grow(PyObject* self) { return NodeAs<CFxNodeSplineGrow>(self); }

PyObject* GrowNew(PyTypeObject* type, PyObject* args, PyObject*) {
    PyObject *scene, *source;
    const char* name;
    if (!PyArg_ParseTuple(args, "OsO:SplineGrow", &scene, &name, &source)) return nullptr;
    if (!Py_IS_TYPE(scene, &SceneType))
        return PyErr_Format(PyExc_TypeError, "Expected SceneData not '%s'.", Py_TYPE(scene)->tp_name);
    // Each branch below sets this or returns, so it is not null from a skipped case when it
    // reaches NewNodeObject. The three kinds of source lead to constructors that take either a
    // resource with a model record or a material.
    CFxNodeSplineGrow* node = nullptr;
    // No test for NODE_MODEL is needed: DataAsModel makes ModelData only after it has looked at
    // the record's type.
    if (Py_IS_TYPE(source, &ModelDataType)) {
        CSceneResource* resource = Resource(source);
        if (resource) resource->MakeFolderCurrent();
        node = QM_NEW(CFxNodeSplineGrow, *SceneOf(scene), name, resource, Record(source));
    } else if (Py_IS_TYPE(source, &MaterialDataType)) {
        // Both type checks inside have already passed at this point, so the call serves to set the
        // folder and build the material.
        Gr::IMaterial* material = MaterialArgument(scene, source);
        node = QM_NEW(CFxNodeSplineGrow, *SceneOf(scene), name, material);
        // This reference came from BuildMaterial and is ours to drop once the node has taken its
        // own.
        if (material) material->Release();
    } else if (Py_IS_TYPE(source, &MaterialType)) {
        // The material is borrowed from the script's object, which keeps its reference, so nothing
        // is released here. That is the difference from the branch above.
        node = QM_NEW(CFxNodeSplineGrow, *SceneOf(scene), name,
                      reinterpret_cast<MaterialObject*>(source)->material);
    } else {
        return PyErr_Format(PyExc_TypeError, "Expected ModelData or Material not '%s'.",
                            Py_TYPE(source)->tp_name);
    }
    return NewNodeObject(type, node, scene);
}
PyObject* GrowGetMaterial(PyObject* self, PyObject*) { return MaterialOf(Grow(self)->GetMaterial()); }
PyObject* GrowGetSplineCount(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(Grow(self)->GetSplineCount());
}
// Each component times 255, truncated, its low 8 bits: 0xAARRGGBB.
uint32_t PackColor(const float c[4]) {
    // Truncates and does not clamp: 0.5 gives 127.5 and so 0x7F, but 2.0 gives 510, or 0x1FE, and
    // keeps 0xFE. The step through int64_t matters for negative values, as converting those from
    // float straight to an unsigned type is undefined.
    auto byte = [](float v) { return uint32_t(int64_t(v * 255.0f)) & 0xFF; };
    // The input is in the order red, green, blue, alpha, and alpha moves to the top. For (1, 0.5,
    // 0, 1) the bytes are FF, FF, 7F and 00, which makes 0xFFFF7F00. The bytes are unsigned, so
    // shifting by 24 cannot run into a sign bit.
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}
PyObject* GrowSetColor(PyObject* self, PyObject* args) {
    int index;
    float side[4], caps[4];
    // Three arguments: an index and two sequences of exactly four numbers, the first for the sides
    // and the second for the caps.
    if (!PyArg_ParseTuple(args, "i(ffff)(ffff):setColor", &index, &side[0], &side[1], &side[2],
                          &side[3], &caps[0], &caps[1], &caps[2], &caps[3]))
        return nullptr;
    Grow(self)->SetColor(index, PackColor(side), PackColor(caps));
    Py_RETURN_NONE;
}
PyObject* GrowSetSpline(PyObject* self, PyObject* args) {
    int index;
    PyObject* list;
    if (!PyArg_ParseTuple(args, "iO:setSpline", &index, &list)) return nullptr;
    std::vector<std::array<float, 3>> points;
    if (!Float3List(list, points)) return nullptr;
    std::vector<float> knots;
    // SetSpline wants one flat run of floats, unlike AddFlow, which takes whole points. The list
    // [(1, 2, 3), (4, 5, 6)] becomes 1, 2, 3, 4, 5, 6, so the length is three times the number of
    // points.
    for (const auto& p : points) knots.insert(knots.end(), p.begin(), p.end());
    Grow(self)->SetSpline(index, knots);
    Py_RETURN_NONE;
}
PyObject* GrowSetSplineCaps(PyObject* self, PyObject* args) {
    // The index stays signed because -1 is documented as meaning all splines; the radius and T
    // setters follow the same rule.
    int index, caps;
    if (!PyArg_ParseTuple(args, "ii:setSplineCaps", &index, &caps)) return nullptr;
    Grow(self)->SetSplineCaps(index, caps != 0);
    Py_RETURN_NONE;
}
PyObject* GrowSetSplineRadius(PyObject* self, PyObject* args) {
    int index;
    PyObject* list;
    if (!PyArg_ParseTuple(args, "iO:setSplineRadius", &index, &list)) return nullptr;
    std::vector<float> radii;
    bool ok = ForList(list, [&](PyObject* item) {
        // The value goes in before the test for an error. That does no harm, because a failure
        // ends the loop and the whole vector is dropped before SetSplineRadius is reached.
        radii.push_back(float(PyFloat_AsDouble(item)));
        return !PyErr_Occurred();
    });
    if (!ok) return nullptr;
    Grow(self)->SetSplineRadius(index, radii);
    Py_RETURN_NONE;
}
PyObject* GrowSetSplineT(PyObject* self, PyObject* args) {
    int index;
    float t;
    if (!PyArg_ParseTuple(args, "if:setSpline", &index, &t)) return nullptr;
    Grow(self)->SetSplineT(index, t);
    Py_RETURN_NONE;
}
PyObject* GrowSetTesselation(PyObject* self, PyObject* args) {
    int u, v;
    if (!PyArg_ParseTuple(args, "ii:setTesselation", &u, &v)) return nullptr;
    Grow(self)->SetTesselation(uint32_t(u), uint32_t(v));
    Py_RETURN_NONE;
}
PyMethodDef g_growMethods[] = {
    QM_NODE_METHODS,
    {"getMaterial", GrowGetMaterial, METH_NOARGS, "getMaterial() -> material\n\nGets the material."},
    {"getSplineCount", GrowGetSplineCount, METH_NOARGS, "getSplineCount()\n\nGets the number of splines."},
    {"setColor", GrowSetColor, METH_VARARGS,
     "setColor(index, colorSide, colorCaps)\n\nSets color of the sides and caps of the spline."},
    {"setSpline", GrowSetSpline, METH_VARARGS, "setSpline(index, knotList)\n\nSets list of knots for a spline."},
    {"setSplineCaps", GrowSetSplineCaps, METH_VARARGS,
     "setSplineCaps(index, caps)\n\nSets whether spline is capped or open. Use -1 index to apply to all "
     "splines."},
    {"setSplineRadius", GrowSetSplineRadius, METH_VARARGS,
     "setSplineRadius(index, radiusList)\n\nSet list of knots for a spline radius curve. Use -1 index to "
     "apply to all splines."},
    {"setSplineT", GrowSetSplineT, METH_VARARGS,
     "setSplineT(index, t)\n\nSet how far along spline to tesselate. Use -1 index to apply to all "
     "splines."},
    {"setTesselation", GrowSetTesselation, METH_VARARGS, "setTesselation(u, v)"},
    {nullptr, nullptr, 0, nullptr},
};

// Water

CFxNodeWater* Sea(PyObject* self) { return NodeAs<CFxNodeWater>(self); }

PyObject* WaterNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return NewMaterialNode<CFxNodeWater>(type, args, "OsO:Water");
}
PyObject* WaterGetMaterial(PyObject* self, PyObject*) { return MaterialOf(Sea(self)->GetMaterial()); }
PyObject* WaterGetTexture(PyObject* self, PyObject*) {
    Gr::ITexture* texture = Sea(self)->GetTexture();
    // Handled here, so that a water node without a texture gives None and the AddRef below has
    // something to act on. The added reference is the wrapper's; the node keeps its own.
    if (!texture) Py_RETURN_NONE;
    texture->AddRef();
    return NewTexture(texture);
}
// Writes a setter that takes one float and passes it to the named method of the water node. Format
// must be a string with a single f before the colon, to match the one float it fills. The macro
// defines a whole function, so its uses take no semicolon.
#define QM_WATER_SETTER(Function, Method, Format)           \
    PyObject* Function(PyObject* self, PyObject* args) {   \
        float value;                                       \
        if (!PyArg_ParseTuple(args, Format, &value)) return nullptr; \
        Sea(self)->Method(value);                          \
        Py_RETURN_NONE;                                    \
    }
QM_WATER_SETTER(WaterSetAmplitude, SetAmplitude, "f:setAmplitude")
QM_WATER_SETTER(WaterSetChoppiness, SetChoppiness, "f:setChoppiness")
QM_WATER_SETTER(WaterSetChunkRadius, SetChunkRadius, "f:setChunkRadius")
QM_WATER_SETTER(WaterSetScale, SetScale, "f:setScale")
PyObject* WaterSetWind(PyObject* self, PyObject* args) {
    float x, y;
    if (!PyArg_ParseTuple(args, "ff:setWind", &x, &y)) return nullptr;
    Sea(self)->SetWind(x, y);
    Py_RETURN_NONE;
}
PyMethodDef g_waterMethods[] = {
    QM_NODE_METHODS,
    {"getMaterial", WaterGetMaterial, METH_NOARGS, "getMaterial() -> material\n\nGets the material on the water."},
    {"getTexture", WaterGetTexture, METH_NOARGS,
     "getTexture() -> texture\n\nGets the dynamic texture for water normals."},
    {"setAmplitude", WaterSetAmplitude, METH_VARARGS, "setAmplitude(amplitude)\n\nSets the Phillips amplitude."},
    {"setChoppiness", WaterSetChoppiness, METH_VARARGS,
     "setChoppiness(amount)\n\nSets how sharp the wave crests are."},
    {"setChunkRadius", WaterSetChunkRadius, METH_VARARGS,
     "setChunkRadius(r)\n\nFor example setting 3 means there will be a grid of 3x3 chunks."},
    {"setScale", WaterSetScale, METH_VARARGS, "setScale(scale)"},
    {"setWind", WaterSetWind, METH_VARARGS, "setWind(speedX, speedY)\n\nSets the wind velocity vector."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- the module ---------------------------------------------------------------------------

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "scene", "Scene module.", -1, nullptr,
                        nullptr, nullptr, nullptr, nullptr};

// For types whose objects own nothing. The size must be that of the struct the methods cast to, as
// tp_alloc reserves just that much. No constructor is set here: the code above makes these objects
// itself, from a resource or from another data object.
PyTypeObject DataType(const char* name, size_t size, const char* doc, PyMethodDef* methods) {
    PyTypeObject t = MakeType(name, size, doc);
    t.tp_dealloc = PlainDealloc;
    t.tp_methods = methods;
    return t;
}
// For types whose objects are NodeObjects, so the size is fixed and NodeDealloc gives back the
// scene. The constructor passed in must make the node class that the method table casts to.
PyTypeObject NodeType(const char* name, const char* doc, PyMethodDef* methods, newfunc make) {
    PyTypeObject t = MakeType(name, sizeof(NodeObject), doc);
    t.tp_dealloc = NodeDealloc;
    t.tp_methods = methods;
    t.tp_new = make;
    return t;
}

// The types are filled in by calls when the program starts. They can point to the method tables
// safely in any order, as those hold only constants and are ready before such calls run.
PyTypeObject SceneResourceType = DataType("scene.SceneResource", sizeof(SceneResourceObject),
                                          "Scene resource objects", g_resourceMethods);
PyTypeObject MaterialDataType = DataType("scene.MaterialData", sizeof(MaterialDataObject),
                                         "Scene material data", g_materialMethods);
PyTypeObject NodeDataType = DataType("scene.NodeData", sizeof(NodeDataObject),
                                     "Scene node data", g_nodeDataMethods);
// ModelData and SplinesData reuse the NodeDataObject layout and differ from NodeData only in type
// and method table. Record and Resource work on all three because of this.
PyTypeObject ModelDataType = DataType("scene.ModelData", sizeof(NodeDataObject),
                                      "Scene model data", g_modelDataMethods);
PyTypeObject SplinesDataType = DataType("scene.SplinesData", sizeof(NodeDataObject),
                                        "Scene splines data", g_splinesDataMethods);
PyTypeObject SplineDataType = DataType("scene.SplineData", sizeof(SplineDataObject),
                                       "Scene spline data", g_splineMethods);
// Neither helper fits, as a Scene has its own struct, owns a counted scene and is made by scripts.
// The lambda is called on the spot to fill in the fields that MakeType leaves to it.
PyTypeObject SceneType = [] {
    PyTypeObject t = MakeType("scene.Scene", sizeof(SceneObject), "Scene objects");
    t.tp_dealloc = SceneDealloc;
    t.tp_methods = g_sceneMethods;
    t.tp_new = SceneNew;
    return t;
}();
PyTypeObject CameraType = NodeType("scene.Camera", "Camera objects", g_cameraMethods, CameraNew);
PyTypeObject ParticleFieldType = NodeType("scene.ParticleField", "ParticleField object", g_fieldMethods, FieldNew);
PyTypeObject ParticleFlowType = NodeType("scene.ParticleFlow", "ParticleFlow object", g_flowMethods, FlowNew);
PyTypeObject PathDeformType = NodeType("scene.PathDeform", "PathDeform object", g_deformMethods, DeformNew);
PyTypeObject SplineGrowType = NodeType("scene.SplineGrow", "SplineGrow object", g_growMethods, GrowNew);
PyTypeObject WaterType = NodeType("scene.Water", "Water object", g_waterMethods, WaterNew);

}  // namespace

// Defined outside the unnamed namespace, unlike the other types, so that other source files can
// refer to it.
PyTypeObject SceneModelType = NodeType("scene.Model", "Model objects", g_modelMethods, ModelNew);

// Lets other code take a script's object and get at its model node. Any other type, camera and
// water included, gives null. The pointer is borrowed: it holds while the object, and through it
// the scene, is alive.
CModelNode* SceneModelNode(PyObject* object) {
    return Py_IS_TYPE(object, &SceneModelType) ? static_cast<CModelNode*>(Node(object)) : nullptr;
}

// The resource is stored without a count, so it must outlive the script's use of the object. Null
// is accepted, and the methods then answer None. The result is a new reference, or null if the
// allocation failed.
PyObject* NewSceneResource(CSceneResource* resource) {
    PyObject* o = SceneResourceType.tp_alloc(&SceneResourceType, 0);
    if (o) reinterpret_cast<SceneResourceObject*>(o)->resource = resource;
    return o;
}

PyObject* InitSceneModule() {
    // The number is the C API version the module claims to be written for; Python warns at run
    // time when it differs from its own.
    PyObject* m = PyModule_Create2(&g_module, 1013);
    if (!m) return nullptr;
    // The data types are listed beside the ones scripts construct, so scripts can name them too. A
    // new node type needs a row here as well as its definition above, or scripts cannot reach it.
    AddModuleTypes(m, {{"SceneResource", &SceneResourceType}, {"MaterialData", &MaterialDataType},
                       {"NodeData", &NodeDataType},           {"ModelData", &ModelDataType},
                       {"SplinesData", &SplinesDataType},     {"SplineData", &SplineDataType},
                       {"Scene", &SceneType},                 {"Camera", &CameraType},
                       {"Model", &SceneModelType},            {"ParticleField", &ParticleFieldType},
                       {"ParticleFlow", &ParticleFlowType},   {"PathDeform", &PathDeformType},
                       {"SplineGrow", &SplineGrowType},       {"Water", &WaterType}});
    return m;
}
