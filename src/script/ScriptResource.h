// Script resources ("*.py"): each one runs its file when it is created, which registers the
// file's effect classes. The first one starts the interpreter, the last one ends it.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/Resource.h"

typedef struct _object PyObject;

class CScriptResource final : public CDemoResource {
public:
    explicit CScriptResource(const char16_t* file);
    // Runs the file again. Its effect classes are replaced, and their effects recreated
    // with the same ids, parameters and resource slots, only when it runs to its end;
    // otherwise the previous classes and effects stay and the failure is reported. (Reload
    // does nothing: a script runs once, when it is created.)
    void ReloadSaved() override;
    // The file was read and ran to its end without an exception.
    bool Ran() const { return ran_; }

protected:
    ~CScriptResource() override;

private:
    // The file's code, or null with the interpreter's error set.
    static PyObject* Compile(const char16_t* file, const std::vector<uint8_t>& text);
    // Runs the code (its reference is taken) in the main module; false with the error set.
    bool Run(PyObject* code);
    void ReportFailure();

    bool ran_ = false;
};

// The whole file through the package reader, a zero byte appended, carriage returns turned
// into spaces (scripts written on Windows run unchanged). False when nothing was read.
bool ReadScriptText(const char16_t* file, std::vector<uint8_t>& text);
// Keeps the interpreter running while held, as a live script resource does (a held host
// outlives a reload that releases every script before it creates them again).
void HoldScriptHost(bool hold);
// How many script resources are alive.
uint32_t ScriptResourceCount();
