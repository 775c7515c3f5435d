/*
 * Keeps a list of reload errors with at most one entry per file, matched by exact path. Failures
 * arrive as text: the two ReportReloadFailure overloads pick a message and a line number from it
 * and hand over to ReportReloadError, which replaces the entry and logs it.
 */
#include "demo/ReloadErrors.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// Process-wide like the log the messages also go to; main thread only.
std::vector<ReloadError>& Errors() {
    static std::vector<ReloadError> errors;
    return errors;
}

std::string Line(const ReloadError& e) {
    // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) about the inlined
    // copy of "literal" + std::string.
    std::string text = ToUtf8(e.file);
    if (e.line) {
        text += ':';
        text += std::to_string(e.line);
    }
    text += ": ";
    text += e.message;
    return text;
}

}  // namespace

void ReportReloadError(const std::u16string& file, uint32_t line, const std::string& message) {
    // Erasing first keeps one entry per file and moves a file that fails again to the end, so the
    // list stays oldest first.
    ClearReloadError(file);
    Errors().push_back({file, line, message});
    LogMessage(LOG_ERROR, "%s", Line(Errors().back()).c_str());
}

void ReportReloadFailure(const std::u16string& file, const std::string& message) {
    std::string name = ToUtf8(file);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    name = name.substr(name.find_last_of('/') + 1);
    uint32_t line = 0;
    // Tries the mentions of the name in turn until one yields a nonzero number. For "glow.fx", the
    // text "glow.fx: failed, glow.fx(12,5): error" gives 0 at the first mention and 12 at the
    // second, where strtoul stops at the comma.
    for (size_t at = message.find(name); at != std::string::npos && !line;
         at = message.find(name, at + 1)) {
        size_t p = at + name.size();
        if (p < message.size() && (message[p] == ':' || message[p] == '(')) {
            line = static_cast<uint32_t>(std::strtoul(message.c_str() + p + 1, nullptr, 10));
        }
    }
    ReportReloadError(file, line, message);
}

void ReportReloadFailure(const std::u16string& file, const std::vector<std::u16string>& logged,
                         const char* fallback, const char* outcome) {
    std::u16string name = file.substr(file.find_last_of(u'/') + 1);
    const std::u16string* chosen = logged.empty() ? nullptr : &logged.back();
    for (const std::u16string& m : logged) {
        if (m.find(name + u":") != std::u16string::npos || m.find(name + u"(") != std::u16string::npos) {
            chosen = &m;
            break;
        }
    }
    std::string text = chosen ? ToUtf8(*chosen) : std::string(fallback);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The chosen message keeps its "name:line" or "name(line)", so the other overload can still
    // find the line in the joined text.
    ReportReloadFailure(file, text + "; " + outcome);
}

void ClearReloadError(const std::u16string& file) {
    std::erase_if(Errors(), [&](const ReloadError& e) { return e.file == file; });
}

void ClearReloadErrors() {
    Errors().clear();
}

const std::vector<ReloadError>& GetReloadErrors() {
    // This is the live list, not a copy: a later report or clear changes it and can invalidate
    // references into it.
    return Errors();
}

std::vector<std::string> GetReloadErrorMessages() {
    std::vector<std::string> lines;
    for (const ReloadError& e : Errors()) lines.push_back(Line(e));
    return lines;
}

bool HasReloadError(const std::u16string& file) {
    return std::any_of(Errors().begin(), Errors().end(),
                       [&](const ReloadError& e) { return e.file == file; });
}
