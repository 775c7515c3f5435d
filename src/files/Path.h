// Paths are wide and at most 260 units with the terminator. Both separators are accepted;
// paths handed to the file system use '/', relative paths written into the system's own files
// use '\'. Demos are authored on Windows, so a path that does not exist as written is
// resolved component by component ignoring ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Array.h"
#include "runtime/Log.h"

inline bool IsPathSep(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Drive ("X:" or "\\server\share"), directory (up to and including the last separator), file
// name and extension (with its dot). Any output may be null; each holds kMaxPath units.
void PathSplit(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name, char16_t* ext);
// Joins the parts, adding a separator after a directory that lacks one, cut at 259 units.
void PathMake(char16_t* out, const char16_t* drive, const char16_t* dir, const char16_t* name,
              const char16_t* ext);
// The absolute, normalised form ('/' separators, no "." or ".." components) of a possibly
// relative path; false when the result is empty or longer than 259 units.
bool PathFull(const char16_t* path, char16_t* out, size_t n);
// A directory and a relative name into one path.
bool PathJoin(char16_t* out, size_t n, const char16_t* dir, const char16_t* name);
// Length of the leading directories two paths share, compared without case; a bare drive or
// the root counts one more character. 0 when they share nothing.
size_t PathCommonPrefix(const char16_t* a, const char16_t* b);
// The text after the last separator.
const char16_t* PathFileName(const char16_t* path);
// The target relative to the base's folder, with '\' separators: C:\demo\script.xml and
// C:\demo\tex\a.png give .\tex\a.png. False (and empty) when they share no prefix.
bool PathRelative(char16_t* out, size_t n, const char16_t* base, const char16_t* target);

enum class PathCase { kExact, kResolved, kMissing, kAmbiguous };
// Finds the entry on disk that matches an absolute path ignoring ASCII case, component by
// component, when exactly one entry matches at each step. An ambiguous match is logged.
PathCase PathResolveCase(const char16_t* path, char16_t* out, size_t n);

// Directory search.
enum : uint32_t {
    FIND_FILES = 1,
    FIND_DIRS = 2,
    FIND_HIDDEN = 4,
    FIND_SYSTEM = 8,
    FIND_RECURSE = 16,
};
enum : uint32_t {
    FIND_KIND_FILE = 1,
    FIND_KIND_DIR = 2,
    FIND_KIND_HIDDEN = 4,
    FIND_KIND_SYSTEM = 8
};

struct FindEntry {
    uint32_t kind;
    uint64_t size;
    uint64_t writeTime;  // 100 ns units since 1601, as the system file time
    char16_t path[kMaxPath];
};

// Appends every match of the pattern (its file part may hold * and ?, matched without case).
// Hidden means a leading dot here; no entry is a system entry. With FIND_RECURSE, or when
// the pattern holds "**", subdirectories are searched too, depth first after the matches
// of the current one. False when a search failed for another reason than a missing path.
bool PathFindFiles(TArray<FindEntry>& results, const char16_t* pattern, uint32_t flags);

// A growable narrow text buffer with printf-style appending; always terminated.
class CTextBuffer {
public:
    CTextBuffer() : text_(64) {}
    void Append(const char* format, ...);
    void AppendText(const char* text, size_t len);
    const char* Text() const { return text_.Count() ? text_.Data() : ""; }
    // Without the terminator.
    size_t Length() const { return text_.Count() ? text_.Count() - 1 : 0; }
    void Clear() { text_.Truncate(0); }

private:
    TArray<char> text_;
};
