// What a script effect costs the engine per frame beside a bare call of the same Python
// method, and float3 arithmetic beside the same arithmetic on plain tuples.
#include "script/ScriptHost.h"
// (the interpreter's header first)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "demo/Effect.h"
#include "demo/EffectRegistry.h"
#include "demo/Resource.h"
#include "runtime/Text.h"
#include "script/ScriptResource.h"

namespace {

// One script resource for the whole run: the interpreter and an effect class with an empty
// render method.
struct Host {
    IResource* script = nullptr;
    Host() {
        std::string path = "/tmp/quelmoth_bench_script.py";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs(
                "import demo\n"
                "class Empty:\n"
                "    def create(self): pass\n"
                "    def render(self, time, elapsed): pass\n"
                "demo.registerEffect(Empty, 'Empty')\n",
                f);
            std::fclose(f);
        }
        RegisterScriptResourceTypes();
        script = CreateResource(u"script", ToWide(path).c_str());
    }
    ~Host() { script->Release(); }
};

Host& TheHost() {
    static Host host;
    return host;
}

void BM_ScriptEffectRender(benchmark::State& state) {
    TheHost();
    CDemoEffect* effect = CreateEffect(u"Empty");
    RenderContext context{4.0f / 3.0f, 1.0f, 0.016f, 1.0f};
    for (auto _ : state) effect->Render(context);
    effect->Release();
}
BENCHMARK(BM_ScriptEffectRender);

// The same Python method called straight from C: the attribute looked up by name each time,
// the way an embedding without a cache calls it.
void BM_BareMethodCall(benchmark::State& state) {
    TheHost();
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* cls = PyObject_GetAttrString(main, "Empty");
    PyObject* instance = PyObject_CallNoArgs(cls);
    for (auto _ : state) {
        PyObject* r = PyObject_CallMethod(instance, "render", "ff", 1.0, 0.016);
        Py_XDECREF(r);
    }
    Py_DECREF(instance);
    Py_DECREF(cls);
}
BENCHMARK(BM_BareMethodCall);

// A loop of 1000 operations compiled once and run per iteration.
void RunLoop(benchmark::State& state, const char* setup, const char* body) {
    TheHost();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String(setup, Py_file_input, globals, globals);
    Py_XDECREF(r);
    std::string loop = std::string("for i in range(1000):\n    ") + body + "\n";
    PyObject* code = Py_CompileString(loop.c_str(), "<bench>", Py_file_input);
    for (auto _ : state) {
        PyObject* x = PyEval_EvalCode(code, globals, globals);
        if (!x) {
            PyErr_Print();
            state.SkipWithError("loop failed");
            break;
        }
        Py_DECREF(x);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    Py_XDECREF(code);
    Py_DECREF(globals);
}

void BM_Float3Arithmetic(benchmark::State& state) {
    RunLoop(state, "from demoMath import float3\na = float3(1, 2, 3)\nb = float3(4, 5, 6)\n",
            "c = a + b * 2.0");
}
BENCHMARK(BM_Float3Arithmetic);

void BM_TupleArithmetic(benchmark::State& state) {
    RunLoop(state, "a = (1.0, 2.0, 3.0)\nb = (4.0, 5.0, 6.0)\n",
            "c = (a[0] + b[0] * 2.0, a[1] + b[1] * 2.0, a[2] + b[2] * 2.0)");
}
BENCHMARK(BM_TupleArithmetic);

// The loop alone, to take out of both.
void BM_EmptyLoop(benchmark::State& state) { RunLoop(state, "", "pass"); }
BENCHMARK(BM_EmptyLoop);

}  // namespace

BENCHMARK_MAIN();
