// Script resources ("*.py"): each one runs its file when it is created, which registers the
// file's effect classes. The first one starts the interpreter, the last one ends it.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/Resource.h"

class CScriptResource final : public CDemoResource {
public:
    explicit CScriptResource(const char16_t* file);
    // The file was read and ran to its end without an exception.
    bool Ran() const { return ran_; }

protected:
    ~CScriptResource() override;

private:
    bool ran_ = false;
};

// The whole file through the package reader, a zero byte appended, carriage returns turned
// into spaces (scripts written on Windows run unchanged). False when nothing was read.
bool ReadScriptText(const char16_t* file, std::vector<uint8_t>& text);
// How many script resources are alive.
uint32_t ScriptResourceCount();
