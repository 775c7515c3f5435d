#include "script/ScriptHost.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "demo/Demo.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "script/ScriptEffect.h"

// The embedding's state, process-wide like the interpreter itself.
CScriptResource* g_loadingScript = nullptr;
float g_scriptDemoTime = 0;
const RenderContext* g_scriptRenderContext = nullptr;

namespace {

bool g_running = false;
// Every error the host printed, for the tools that judge a demo by its load.
uint64_t g_printedErrors = 0;
// The interpreter's table of built-in modules outlives it: extended once for the process.
bool g_tableAdded = false;

// Modules added by the program before the interpreter starts (the script tests add theirs).
struct ExtraModule {
    const char* name;
    PyObject* (*init)();
};
std::vector<ExtraModule>& Extras() {
    static std::vector<ExtraModule> extras;
    return extras;
}

// Render errors by their key, with the time they were last printed and how often they were
// held back since; emptied when the interpreter stops.
struct PrintedError {
    std::chrono::steady_clock::time_point last;
    uint64_t heldBack = 0;
};
std::unordered_map<std::string, PrintedError>& Printed() {
    static std::unordered_map<std::string, PrintedError> printed;
    return printed;
}

void SetWide(PyConfig* config, wchar_t** field, const char* text) {
    PyStatus status = PyConfig_SetBytesString(config, field, text);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);
}

// A message with every number (signed, decimal or with an exponent, or hexadecimal after
// "0x") replaced by '#': a message that carries the time or an object's address is still the
// same error frame after frame.
std::string WithoutNumbers(const char* text) {
    auto digit = [](char c) { return std::isdigit(uint8_t(c)) != 0; };
    std::string out;
    for (const char* p = text; *p;) {
        const char* q = p;
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && std::isxdigit(uint8_t(q[2]))) {
            for (q += 2; std::isxdigit(uint8_t(*q));) ++q;
        } else {
            if ((*q == '-' || *q == '+') && (digit(q[1]) || (q[1] == '.' && digit(q[2])))) ++q;
            const char* start = q;
            while (digit(*q)) ++q;
            if (*q == '.' && digit(q[1]))
                for (++q; digit(*q);) ++q;
            if (q > start && (*q == 'e' || *q == 'E')) {
                const char* e = q + 1 + (q[1] == '-' || q[1] == '+');
                if (digit(*e))
                    for (q = e; digit(*q);) ++q;
            }
            if (q == start) q = p;
        }
        if (q == p) {
            out += *p++;
        } else {
            out += '#';
            p = q;
        }
    }
    return out;
}

// The error's type, message and the innermost frame's place, which tell one error from another.
std::string ErrorKey(PyObject* type, PyObject* value, PyObject* tb) {
    std::string key = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "";
    if (value) {
        if (PyObject* s = PyObject_Str(value)) {
            if (const char* u = PyUnicode_AsUTF8(s)) key.append("\n").append(WithoutNumbers(u));
            Py_DECREF(s);
        }
        PyErr_Clear();
    }
    PyObject* last = tb;
    while (last && PyTraceBack_Check(last)) {
        auto* t = reinterpret_cast<PyTracebackObject*>(last);
        if (!t->tb_next) break;
        last = reinterpret_cast<PyObject*>(t->tb_next);
    }
    if (last && PyTraceBack_Check(last)) {
        auto* t = reinterpret_cast<PyTracebackObject*>(last);
        PyCodeObject* code = PyFrame_GetCode(t->tb_frame);
        if (const char* f = PyUnicode_AsUTF8(code->co_filename)) key.append("\n").append(f);
        Py_DECREF(code);
        key.append(":").append(std::to_string(t->tb_lineno));
    }
    return key;
}

ScriptErrorListener g_errorListener = nullptr;

// The text PyErr_Display writes, from the traceback module that writes it.
std::string FormatError(PyObject* type, PyObject* value, PyObject* tb) {
    std::string text;
    if (PyObject* module = PyImport_ImportModule("traceback")) {
        if (PyObject* lines = PyObject_CallMethod(module, "format_exception", "OOO", type,
                                                  value ? value : Py_None, tb ? tb : Py_None)) {
            for (Py_ssize_t i = 0, n = PyList_Check(lines) ? PyList_Size(lines) : 0; i < n; ++i)
                if (const char* line = PyUnicode_AsUTF8(PyList_GetItem(lines, i))) text += line;
            Py_DECREF(lines);
        }
        Py_DECREF(module);
    }
    PyErr_Clear();
    return text;
}

void Display(PyObject* type, PyObject* value, PyObject* tb) {
    if (!type) return;
    ++g_printedErrors;
    // PyErr_PrintEx would end the process on SystemExit; the display alone never does.
    PyErr_Display(type, value ? value : Py_None, tb);
    if (g_errorListener) g_errorListener(FormatError(type, value, tb).c_str());
    PyObject* err = PySys_GetObject("stderr");
    if (err && err != Py_None) {
        if (PyObject* r = PyObject_CallMethod(err, "flush", nullptr)) Py_DECREF(r);
    }
    PyErr_Clear();
}

}  // namespace

void SetScriptErrorListener(ScriptErrorListener listener) {
    g_errorListener = listener;
}

void StartScriptHost() {
    if (g_running) return;
    if (!g_tableAdded) {
        // The table of built-in modules survives the interpreter's end; it is extended once.
        PyImport_AppendInittab("demo", InitDemoModule);
        PyImport_AppendInittab("demoMath", InitMathModule);
        PyImport_AppendInittab("render", InitRenderModule);
        PyImport_AppendInittab("scene", InitSceneModule);
        for (const ExtraModule& m : Extras()) PyImport_AppendInittab(m.name, m.init);
        g_tableAdded = true;
    }
    // The interpreter is the system's own Python, whatever python3 the environment points at:
    // no environment variables, no user site, the standard library of the linked runtime.
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    config.use_environment = 0;
    config.user_site_directory = 0;
    // The interpreter's SIGINT handler would turn Ctrl+C into an exception inside the next
    // script call, which is printed and playback goes on: the player keeps the default.
    config.install_signal_handlers = 0;
    config.buffered_stdio = 0;
    SetWide(&config, &config.home, QM_PYTHON_HOME);
    SetWide(&config, &config.program_name, QM_PYTHON_PROGRAM);
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);
    g_running = true;

    PyObject* demo = PyImport_ImportModule("demo");
    if (!demo) PrintScriptError();
    Py_XDECREF(demo);
    std::vector<const char*> names{"demoMath", "render", "scene"};
    for (const ExtraModule& m : Extras()) names.push_back(m.name);
    for (const char* name : names) {
        PyObject* m = PyImport_ImportModule(name);
        if (!m) PrintScriptError();
        Py_XDECREF(m);
    }
}

void StopScriptHost() {
    if (!g_running) return;
    UnregisterScriptClasses(nullptr);
    Printed().clear();
    Py_Finalize();
    g_running = false;
    g_scriptDemoTime = 0;
}

void PrintScriptError() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && tb) PyException_SetTraceback(value, tb);
    Display(type, value, tb);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
}

void PrintScriptRenderError() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && tb) PyException_SetTraceback(value, tb);
    std::string key = ErrorKey(type, value, tb);
    auto now = std::chrono::steady_clock::now();
    auto& printed = Printed();
    auto it = printed.find(key);
    if (it != printed.end() && now - it->second.last < std::chrono::seconds(1)) {
        ++it->second.heldBack;
    } else {
        uint64_t heldBack = it != printed.end() ? it->second.heldBack : 0;
        // Old entries go, so a long run with changing messages keeps a small table.
        if (printed.size() > 256) {
            for (auto i = printed.begin(); i != printed.end();)
                i = now - i->second.last >= std::chrono::seconds(1) ? printed.erase(i) : std::next(i);
        }
        printed[key] = PrintedError{now, 0};
        Display(type, value, tb);
        if (heldBack > 0) {
            // Through the interpreter's stderr, so the line follows the traceback it belongs to.
            PySys_WriteStderr("(repeated %llu times)\n", static_cast<unsigned long long>(heldBack));
        }
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
}

void ToWide(char16_t* out, size_t n, const char* text) {
    Utf8ToWide(out, n, text ? text : "");
}

void ToUtf8(char* out, size_t n, const char16_t* text) {
    WideToUtf8(out, n, text ? text : u"");
}

Gr::CDevice* GetScriptDevice() {
    CDemo* demo = GetCurrentDemo();
    return demo ? demo->GetDevice() : nullptr;
}
bool IsScriptHostRunning() { return g_running; }
uint64_t ScriptErrorsPrinted() { return g_printedErrors; }

void AddScriptModule(const char* name, PyObject* (*init)()) {
    for (const ExtraModule& m : Extras())
        if (std::string(m.name) == name) return;
    Extras().push_back({name, init});
}
