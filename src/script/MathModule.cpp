// The demoMath module: float3 and float4x3 value types, vector functions and the shared
// random generator.
#include "script/ScriptHost.h"
// (the interpreter's header first)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <structmember.h>

#include "runtime/Hash.h"
#include "runtime/Random.h"
#include "script/ScriptObjects.h"

namespace {

// Objects of one size from blocks that only grow: a freed object goes back on its list, and
// an empty list gets a new block twice the size of the last (12 to 1638 objects). The blocks
// live as long as the process, so the per-frame vector arithmetic never reaches the general
// allocator.
struct FreeList {
    // Must be at least the size of a pointer, as a free object stores the link to the next one in
    // its first bytes.
    size_t objectSize;
    // The object count of the next block: 12, 24, 48 and so on up to 1536, then 1638 from there
    // on.
    size_t nextBlock = 12;
    void* head = nullptr;

    // The memory comes back with the old link still in its first bytes, so the caller must
    // initialise the object header before use. There is no lock: the list relies on callers
    // holding the interpreter lock.
    void* Take() {
        if (!head) Grow();
        void* p = head;
        head = *static_cast<void**>(p);
        return p;
    }
    // Overwrites the start of the object, where its header lies, so nothing may refer to the
    // object any more. The last object given is the first one taken.
    void Give(void* p) {
        *static_cast<void**>(p) = head;
        head = p;
    }
    void Grow() {
        size_t count = nextBlock;
        nextBlock = count * 2 > 1638 ? 1638 : count * 2;
        auto* block = static_cast<char*>(std::malloc(objectSize * count));
        if (!block) throw std::bad_alloc();
        // Goes from the last object to the first, so that the block's first object ends up at the
        // head and objects are handed out by rising address. Testing before the decrement lets the
        // unsigned index stop after 0.
        for (size_t i = count; i-- > 0;) Give(block + i * objectSize);
    }
};

// Process caches, like the interpreter's own free lists.
FreeList g_float3Free{sizeof(Float3Object)};
// A list serves a single object size, so each type has its own.
FreeList g_float4x3Free{sizeof(Float4x3Object)};

// Both deallocators bypass the interpreter's allocator and must stay paired with NewFloat3 and
// NewFloat4x3, which take from the same lists.
void Float3Dealloc(PyObject* self) { g_float3Free.Give(self); }
void Float4x3Dealloc(PyObject* self) { g_float4x3Free.Give(self); }

// Operands of the arithmetic: a float3 gives its components, an integer or a float is used
// for all three; anything else makes the operation unsupported.
bool Operand(PyObject* o, float out[3]) {
    if (Py_IS_TYPE(o, &Float3Type)) {
        const float* v = reinterpret_cast<Float3Object*>(o)->v;
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
        return true;
    }
    if (PyLong_Check(o) || PyFloat_Check(o)) {
        double d = PyFloat_AsDouble(o);
        // -1 is also a valid value, so the error flag decides. An integer too large for a double,
        // such as 10**400, ends here; its error is cleared because the caller reports an
        // unsupported operand instead.
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        out[0] = out[1] = out[2] = float(d);
        return true;
    }
    return false;
}

// Works for a float3 on either side: in 2 - v the number arrives as a and is spread over three
// components. Returning NotImplemented lets the interpreter try the other operand's type before it
// raises a TypeError.
template <typename Op>
PyObject* Binary(PyObject* a, PyObject* b, Op op) {
    float x[3], y[3];
    if (!Operand(a, x) || !Operand(b, y)) Py_RETURN_NOTIMPLEMENTED;
    return NewFloat3(op(x[0], y[0]), op(x[1], y[1]), op(x[2], y[2]));
}

PyObject* Add(PyObject* a, PyObject* b) { return Binary(a, b, [](float p, float q) { return p + q; }); }
PyObject* Sub(PyObject* a, PyObject* b) { return Binary(a, b, [](float p, float q) { return p - q; }); }
// Multiplies by component: (1, 2, 3) * (4, 5, 6) gives (4, 10, 18). The dot and cross products are
// separate functions.
PyObject* Mul(PyObject* a, PyObject* b) { return Binary(a, b, [](float p, float q) { return p * q; }); }
PyObject* Div(PyObject* a, PyObject* b) { return Binary(a, b, [](float p, float q) { return p / q; }); }

// Does no type check; it is meant for the slots of Float3Type, whose operand is known to be a
// float3.
const float* V(PyObject* o) { return reinterpret_cast<Float3Object*>(o)->v; }
PyObject* Neg(PyObject* a) { return NewFloat3(-V(a)[0], -V(a)[1], -V(a)[2]); }
PyObject* Pos(PyObject* a) { return NewFloat3(V(a)[0], V(a)[1], V(a)[2]); }
PyObject* Abs(PyObject* a) {
    return NewFloat3(std::fabs(V(a)[0]), std::fabs(V(a)[1]), std::fabs(V(a)[2]));
}
// True when at least one component differs from 0, so only the zero vector is false. A NaN
// component counts as true.
int Bool(PyObject* a) { return V(a)[0] != 0 || V(a)[1] != 0 || V(a)[2] != 0; }

PyObject* Float3Str(PyObject* a) {
    char text[128];
    // %g keeps six significant digits, so the text is for reading and need not give back the exact
    // components.
    std::snprintf(text, sizeof(text), "(%g, %g, %g)", double(V(a)[0]), double(V(a)[1]),
                  double(V(a)[2]));
    return PyUnicode_FromString(text);
}

Py_hash_t Float3Hash(PyObject* a) {
    // Hashes the bytes of the components, so 0.0 and -0.0 give different input although they
    // compare equal as numbers.
    Py_hash_t h = Py_hash_t(HashBytes(V(a), 3 * sizeof(float)));
    // The interpreter reserves -1 as the error result of a hash function, so that value is moved
    // to -2.
    return h == -1 ? -2 : h;
}

PyObject* Float3New(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const char* kNames[] = {"x", "y", "z", nullptr};
    PyObject* in[3] = {nullptr, nullptr, nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO:float3", const_cast<char**>(kNames),
                                     &in[0], &in[1], &in[2]))
        return nullptr;
    // Components left out are 0.
    float v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (!in[i]) continue;
        // Accepts whatever Python's float() does, including a text: float3("1.5") gives (1.5, 0,
        // 0). The result is a new reference and is released below.
        PyObject* f = PyNumber_Float(in[i]);
        if (!f) return nullptr;
        v[i] = float(PyFloat_AS_DOUBLE(f));
        Py_DECREF(f);
    }
    return NewFloat3(v[0], v[1], v[2]);
}

// Arguments are ignored and the result is the identity. The layout is three rows of four, with the
// translation at elements 3, 7 and 11.
PyObject* Float4x3New(PyTypeObject*, PyObject*, PyObject*) {
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    return NewFloat4x3(identity);
}

PyObject* Float4x3Str(PyObject* a) {
    const float* m = reinterpret_cast<Float4x3Object*>(a)->m;
    // A text cut at 127 bytes, as the fixed buffer of the printed form has always been.
    char text[128];
    // Prints by column, so the fourth group is the translation. The identity gives ((1, 0, 0), (0,
    // 1, 0), (0, 0, 1), (0, 0, 0)).
    int n = std::snprintf(text, sizeof(text),
                  "((%g, %g, %g), (%g, %g, %g), (%g, %g, %g), (%g, %g, %g))", double(m[0]),
                  double(m[4]), double(m[8]), double(m[1]), double(m[5]), double(m[9]),
                  double(m[2]), double(m[6]), double(m[10]), double(m[3]), double(m[7]),
                  double(m[11]));
    // A negative result means that formatting failed and the buffer cannot be relied on, so the
    // text becomes empty.
    if (n < 0) text[0] = 0;
    return PyUnicode_FromString(text);
}

// The interpreter reads the components straight from the object by these offsets. They are
// read-only, which keeps the hash of a vector stable while it serves as a dictionary key.
PyMemberDef g_float3Members[] = {
    {"x", T_FLOAT, offsetof(Float3Object, v), READONLY, "x component"},
    {"y", T_FLOAT, offsetof(Float3Object, v) + sizeof(float), READONLY, "y component"},
    {"z", T_FLOAT, offsetof(Float3Object, v) + 2 * sizeof(float), READONLY, "z component"},
    {nullptr, 0, 0, 0, nullptr},
};

// Slots not set here stay null, and the interpreter reports those operators as unsupported.
PyNumberMethods g_float3Number = [] {
    PyNumberMethods n{};
    n.nb_add = Add;
    n.nb_subtract = Sub;
    n.nb_multiply = Mul;
    n.nb_true_divide = Div;
    n.nb_negative = Neg;
    n.nb_positive = Pos;
    n.nb_absolute = Abs;
    n.nb_bool = Bool;
    return n;
}();

// ---- functions ----

PyObject* ColorUnpack(PyObject*, PyObject* args) {
    // The "I" format does no overflow check and keeps the low 32 bits.
    unsigned int c;
    if (!PyArg_ParseTuple(args, "I:colorUnpack", &c)) return nullptr;
    // About 1/255, mapping a byte to 0 to 1. The result starts with bits 16 to 23 and ends with
    // the top byte: 0x80FF0000 gives about (1, 0, 0, 0.502).
    const float k = 0.003921569f;
    return Py_BuildValue("(ffff)", double(float(c >> 16 & 255) * k), double(float(c >> 8 & 255) * k),
                         double(float(c & 255) * k), double(float(c >> 24) * k));
}

// Parses two vector arguments; the format also carries the function name for error messages. On
// false an exception is already set, so callers just return null.
bool Two(PyObject* args, const char* format, float x[3], float y[3]) {
    PyObject *a, *b;
    return PyArg_ParseTuple(args, format, &a, &b) && ToFloat3(a, x) && ToFloat3(b, y);
}

PyObject* Cross(PyObject*, PyObject* args) {
    float x[3], y[3];
    if (!Two(args, "OO:cross", x, y)) return nullptr;
    // For (1, 0, 0) and (0, 1, 0) this gives (0, 0, 1).
    return NewFloat3(x[1] * y[2] - x[2] * y[1], x[2] * y[0] - y[2] * x[0], y[1] * x[0] - x[1] * y[0]);
}

float Dot3(const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

PyObject* Distance(PyObject*, PyObject* args) {
    float x[3], y[3];
    if (!Two(args, "OO:distance", x, y)) return nullptr;
    // For (1, 2, 3) and (1, 5, 7) the difference is (0, -3, -4), its dot product with itself 25
    // and the distance 5.
    float d[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
    return PyFloat_FromDouble(std::sqrt(Dot3(d, d)));
}

PyObject* Dot(PyObject*, PyObject* args) {
    float x[3], y[3];
    if (!Two(args, "OO:dot", x, y)) return nullptr;
    return PyFloat_FromDouble(Dot3(x, y));
}

PyObject* Length(PyObject*, PyObject* args) {
    PyObject* a;
    float x[3];
    // ToFloat3 spreads a plain number, so length(2) is that of (2, 2, 2), about 3.46.
    if (!PyArg_ParseTuple(args, "O:length", &a) || !ToFloat3(a, x)) return nullptr;
    return PyFloat_FromDouble(std::sqrt(Dot3(x, x)));
}

PyObject* MulFn(PyObject*, PyObject* args) {
    PyObject *a, *b;
    if (!PyArg_ParseTuple(args, "OO:mul", &a, &b)) return nullptr;
    bool am = Py_IS_TYPE(a, &Float4x3Type), bm = Py_IS_TYPE(b, &Float4x3Type);
    // The result is Y times X, which applies the first argument first: mul(p, mul(a, b)) equals
    // mul(mul(p, a), b), apart from rounding.
    if (am && bm) {
        const float* X = reinterpret_cast<Float4x3Object*>(a)->m;
        const float* Y = reinterpret_cast<Float4x3Object*>(b)->m;
        float r[12];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                r[4 * i + j] = Y[4 * i] * X[j] + Y[4 * i + 1] * X[4 + j] + Y[4 * i + 2] * X[8 + j];
            // The missing fourth row counts as (0, 0, 0, 1), so Y's own translation is added in
            // this column alone.
            r[4 * i + 3] = Y[4 * i] * X[3] + Y[4 * i + 1] * X[7] + Y[4 * i + 2] * X[11] + Y[4 * i + 3];
        }
        return NewFloat4x3(r);
    }
    // Treats the vector as a point: the translation is added, so a direction passed in is shifted
    // as well.
    if (!am && bm) {
        float p[3];
        if (!ToFloat3(a, p)) return nullptr;
        const float* M = reinterpret_cast<Float4x3Object*>(b)->m;
        float o[3];
        for (int i = 0; i < 3; ++i)
            o[i] = M[4 * i] * p[0] + M[4 * i + 1] * p[1] + M[4 * i + 2] * p[2] + M[4 * i + 3];
        return NewFloat3(o[0], o[1], o[2]);
    }
    // Reached with a matrix on the left and something else on the right, and when neither argument
    // is a matrix.
    return PyErr_Format(PyExc_TypeError, "Unexpected type combination '%s', '%s'.",
                        Py_TYPE(a)->tp_name, Py_TYPE(b)->tp_name);
}

PyObject* Normalize(PyObject*, PyObject* args) {
    PyObject* a;
    float x[3];
    if (!PyArg_ParseTuple(args, "O:normalize", &a) || !ToFloat3(a, x)) return nullptr;
    // Without this test the division below would be 0 / 0 and give NaN components.
    if (x[0] == 0 && x[1] == 0 && x[2] == 0) return NewFloat3(0, 0, 0);
    float len = std::sqrt(Dot3(x, x));
    return NewFloat3(x[0] / len, x[1] / len, x[2] / len);
}

PyObject* RandFloat(PyObject*, PyObject*) {
    // The factor is about 1/32767, so the result spans 0 to 1 for draws from 0 to 32767.
    return PyFloat_FromDouble(float(RandNext()) * 0.00003051851f);
}

PyObject* RandInt(PyObject*, PyObject*) { return PyLong_FromUnsignedLong(RandNext()); }

PyObject* RandRange(PyObject*, PyObject* args) {
    float lo, hi;
    if (!PyArg_ParseTuple(args, "ff:randRange", &lo, &hi)) return nullptr;
    // Scales the draw as randFloat does: with limits 2 and 4, a draw of 16384 gives about 3. If hi
    // is below lo, the values run down from lo.
    return PyFloat_FromDouble(lo + float(RandNext()) * 0.00003051851f * (hi - lo));
}

PyObject* RandSeedFn(PyObject*, PyObject* args) {
    int seed;
    if (!PyArg_ParseTuple(args, "i:randSeed", &seed)) return nullptr;
    // A negative seed wraps to unsigned: -1 becomes 4294967295.
    RandSeed(static_cast<uint32_t>(seed));
    Py_RETURN_NONE;
}

PyMethodDef g_methods[] = {
    {"colorUnpack", ColorUnpack, METH_VARARGS,
     "colorUnpack(rgba)\n\nUnpacks color from integer to four floats."},
    {"cross", Cross, METH_VARARGS, "cross(x, y)\n\nReturns the cross product of two 3D vectors."},
    {"distance", Distance, METH_VARARGS,
     "distance(x, y)\n\nReturns the distance between two points x and y."},
    {"dot", Dot, METH_VARARGS, "dot(x, y)\n\nReturns the dot product of two vectors, x and y."},
    {"length", Length, METH_VARARGS, "length(x)\n\nReturns the length of the vector x."},
    {"mul", MulFn, METH_VARARGS, "mul(x, y)\n\nPerforms matrix multiplication between x and y."},
    {"normalize", Normalize, METH_VARARGS,
     "normalize(v)\n\nReturns the normalized vector v / length(v). "},
    {"randFloat", RandFloat, METH_VARARGS,
     "randFloat() -> value\n\nReturns random float from 0 to 1."},
    {"randInt", RandInt, METH_VARARGS, "randInt() -> value\n\nReturns random integer."},
    {"randRange", RandRange, METH_VARARGS,
     "randRange(min, max) -> value\n\nReturns random float between min and max."},
    {"randSeed", RandSeedFn, METH_VARARGS, "randSeed(seed)\n\nSeeds the random number generator."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "demoMath", nullptr, -1, g_methods,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The count of 1 is the static object's own reference, so the type is not freed. PyType_Ready must
// fill in the rest before the first float3 is made. The flags do not allow subclasses, which is
// why exact type checks suffice in this module.
PyTypeObject Float3Type = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "demoMath.float3";
    t.tp_basicsize = sizeof(Float3Object);
    t.tp_dealloc = Float3Dealloc;
    t.tp_repr = Float3Str;
    t.tp_str = Float3Str;
    t.tp_as_number = &g_float3Number;
    t.tp_hash = Float3Hash;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "float3";
    t.tp_members = g_float3Members;
    t.tp_new = Float3New;
    return t;
}();

// There is no tp_repr here, so str() prints the matrix while repr() gives the interpreter's
// default form.
PyTypeObject Float4x3Type = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "demoMath.float4x3";
    t.tp_basicsize = sizeof(Float4x3Object);
    t.tp_dealloc = Float4x3Dealloc;
    t.tp_str = Float4x3Str;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "float4x3";
    t.tp_new = Float4x3New;
    return t;
}();

PyObject* NewFloat3(float x, float y, float z) {
    auto* o = static_cast<Float3Object*>(g_float3Free.Take());
    // Writes the type and a reference count of 1 over the free-list link, so it must come before
    // the object is handed out.
    PyObject_Init(reinterpret_cast<PyObject*>(o), &Float3Type);
    o->v[0] = x, o->v[1] = y, o->v[2] = z;
    return reinterpret_cast<PyObject*>(o);
}

PyObject* NewFloat4x3(const float m[12]) {
    auto* o = static_cast<Float4x3Object*>(g_float4x3Free.Take());
    PyObject_Init(reinterpret_cast<PyObject*>(o), &Float4x3Type);
    // The elements are copied, so callers may pass a local array, as MulFn does.
    for (int i = 0; i < 12; ++i) o->m[i] = m[i];
    return reinterpret_cast<PyObject*>(o);
}

// Takes a float3, a tuple of three numbers, or one number used for all three components. Unlike
// Operand, it leaves the Python exception set on failure, and out may then be partly written.
bool ToFloat3(PyObject* o, float out[3]) {
    if (Py_IS_TYPE(o, &Float3Type)) {
        const float* v = reinterpret_cast<Float3Object*>(o)->v;
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
        return true;
    }
    if (PyTuple_Check(o) && PyTuple_GET_SIZE(o) == 3) {
        for (int i = 0; i < 3; ++i) {
            double d = PyFloat_AsDouble(PyTuple_GET_ITEM(o, i));
            if (d == -1.0 && PyErr_Occurred()) return false;
            out[i] = float(d);
        }
        return true;
    }
    // A tuple of any other length also arrives here and fails with the interpreter's TypeError.
    double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) return false;
    out[0] = out[1] = out[2] = float(d);
    return true;
}

PyObject* InitMathModule() {
    PyObject* m = PyModule_Create(&g_module);
    if (!m) return nullptr;
    if (PyType_Ready(&Float3Type) < 0) return m;
    // PyModule_AddObject takes over a reference when it succeeds, so one is added first and the
    // static type keeps its own.
    Py_INCREF(&Float3Type);
    PyModule_AddObject(m, "float3", reinterpret_cast<PyObject*>(&Float3Type));
    if (PyType_Ready(&Float4x3Type) < 0) return m;
    Py_INCREF(&Float4x3Type);
    PyModule_AddObject(m, "float4x3", reinterpret_cast<PyObject*>(&Float4x3Type));
    return m;
}
