// The errors of live reloads that are still in force: one entry per file whose last reload
// failed (the previous version of what it holds keeps running), cleared by its next good
// reload. An author's overlay draws them; each is also logged when it is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReloadError {
    std::u16string file;
    uint32_t line;        // 0 when the message names no line
    std::string message;  // UTF-8
};

// Replaces the file's entry and logs "file:line: message" at the error level.
void ReportReloadError(const std::u16string& file, uint32_t line, const std::string& message);
// The same with the line taken from a message that names the file as "name:line" or
// "name(line)" (as compilers do), 0 when it does not.
void ReportReloadFailure(const std::u16string& file, const std::string& message);
// From the messages a failed load logged: the first that names the file (a compiler's, with
// its line), else the last, else the fallback; `outcome` follows it after "; ".
void ReportReloadFailure(const std::u16string& file, const std::vector<std::u16string>& logged,
                         const char* fallback, const char* outcome);
// The file reloaded well: its entry goes.
void ClearReloadError(const std::u16string& file);
void ClearReloadErrors();
// Oldest first.
const std::vector<ReloadError>& GetReloadErrors();
// The entries as the lines logged for them, for drawing.
std::vector<std::string> GetReloadErrorMessages();
// Whether a file has an error in force.
bool HasReloadError(const std::u16string& file);
