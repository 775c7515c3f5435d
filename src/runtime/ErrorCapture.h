// Keeps the error messages logged while it lives, for programs that report a library's
// refusal in their own words. Unlike the rest of the logging it allocates, so it lives apart.
#pragma once

#include <string>
#include <vector>

// Takes a sink slot of its own while it lives. The sink is a plain function, so the
// messages are the process's: one capture at a time.
class ErrorCapture {
public:
    explicit ErrorCapture(unsigned slot);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // Every error logged since the capture began, oldest first.
    std::vector<std::u16string> Errors() const;
    // The latest error in UTF-8, or fallback when none was logged.
    std::string LastError(const char* fallback) const;

private:
    unsigned slot_;
};
