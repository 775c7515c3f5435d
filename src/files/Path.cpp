/*
 * Splits, builds, normalises and compares UTF-16 paths, finds the spelling a path has on disk and
 * lists files by pattern. The text functions work in fixed buffers and either cut or refuse what
 * does not fit; those that ask the file system convert to narrow strings first. PathResolveCase
 * can search only rooted paths, the form PathFull produces. PathFindFiles turns its pattern into a
 * folder and a mask, and FindIn does the walking. The text buffer at the end keeps a zero byte
 * behind its text.
 */
#include "files/Path.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "runtime/Format.h"
#include "runtime/Text.h"

namespace {

// Length of the part before the first folder: 2 for "C:", server and share for a network path,
// otherwise 0. "\\srv\data\x" gives 10, so the rest is "\x".
size_t DriveLength(const char16_t* p) {
    if (p[0] && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')))
        return 2;
    if (IsPathSep(p[0]) && IsPathSep(p[1]) && p[2] && !IsPathSep(p[2])) {
        // \\server\share
        size_t i = 2;
        while (p[i] && !IsPathSep(p[i])) ++i;
        if (!p[i]) return i;
        ++i;
        while (p[i] && !IsPathSep(p[i])) ++i;
        return i;
    }
    return 0;
}

// A null out skips the part, so PathSplit can be asked for some parts only. Longer ranges are cut,
// and a buffer of kMaxPath characters is enough.
void CopyRange(char16_t* out, const char16_t* from, size_t len) {
    if (!out) return;
    if (len > kMaxPath - 1) len = kMaxPath - 1;
    for (size_t i = 0; i < len; ++i) out[i] = from[i];
    out[len] = 0;
}

std::string Narrow(const char16_t* s) {
    return ToOsPath(std::u16string_view(s, StrLenW(s)));
}

}  // namespace

// The last separator stays with dir and the dot with ext, so the uncut parts in a row give the
// path again: "C:\a\b.tar.gz" splits into "C:", "\a\", "b.tar" and ".gz".
void PathSplit(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name,
               char16_t* ext) {
    size_t d = DriveLength(path);
    CopyRange(drive, path, d);
    const char16_t* rest = path + d;
    size_t len = StrLenW(rest);
    size_t lastSep = SIZE_MAX;
    for (size_t i = 0; i < len; ++i)
        if (IsPathSep(rest[i])) lastSep = i;
    size_t nameStart = lastSep == SIZE_MAX ? 0 : lastSep + 1;
    CopyRange(dir, rest, nameStart);
    // Searched from the file name on, so a dot in a folder name does not count. The name ".rc" is
    // all extension, with an empty name part.
    size_t dot = SIZE_MAX;
    for (size_t i = nameStart; i < len; ++i)
        if (rest[i] == u'.') dot = i;
    if (dot == SIZE_MAX) dot = len;
    CopyRange(name, rest + nameStart, dot - nameStart);
    CopyRange(ext, rest + dot, len - dot);
}

// Adds a separator after dir and a dot before ext only where they are missing; null and empty
// parts add nothing. The result is cut at kMaxPath - 1 characters.
void PathMake(char16_t* out, const char16_t* drive, const char16_t* dir, const char16_t* name,
              const char16_t* ext) {
    size_t o = 0;
    auto put = [&](const char16_t* s) {
        for (; s && *s && o < kMaxPath - 1; ++s) out[o++] = *s;
    };
    put(drive);
    put(dir);
    if (dir && *dir && !IsPathSep(dir[StrLenW(dir) - 1]) && o < kMaxPath - 1) out[o++] = u'/';
    put(name);
    if (ext && *ext && ext[0] != u'.' && o < kMaxPath - 1) out[o++] = u'.';
    put(ext);
    out[o] = 0;
}

// Makes the path absolute and tidies it without looking at the disk beyond the current folder: in
// "/home/u", "x/../b/./c" becomes "/home/u/b/c". On failure out is left empty if it has any room.
bool PathFull(const char16_t* path, char16_t* out, size_t n) {
    if (n) out[0] = 0;
    if (!path || !*path) return false;
    char16_t joined[kMaxPath * 2];
    size_t j = 0;
    if (!IsPathSep(path[0])) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof(cwd))) return false;
        std::u16string w = FromOsPath(cwd);
        if (w.size() + 2 >= kMaxPath * 2) return false;
        j = StrCopyN(joined, w.c_str(), kMaxPath * 2);
        if (j + 1 < kMaxPath * 2) joined[j++] = u'/';
    }
    for (size_t i = 0; path[i]; ++i) {
        if (j + 1 >= kMaxPath * 2) return false;
        joined[j++] = path[i];
    }
    joined[j] = 0;
    // Normalise: one '/' between components, "." dropped, ".." pops.
    char16_t result[kMaxPath * 2];
    size_t r = 0;
    size_t i = 0;
    while (joined[i]) {
        while (IsPathSep(joined[i])) ++i;
        size_t start = i;
        while (joined[i] && !IsPathSep(joined[i])) ++i;
        size_t len = i - start;
        if (len == 0) break;
        if (len == 1 && joined[start] == u'.') continue;
        // Drops the last component and then its '/', so "/a/b" becomes "/a". At the root there is
        // nothing to drop, so ".." cannot climb above it.
        if (len == 2 && joined[start] == u'.' && joined[start + 1] == u'.') {
            while (r > 0 && result[r - 1] != u'/') --r;
            if (r > 0) --r;
            continue;
        }
        // The separator is written before a component, so the result does not end in one unless it
        // is the root alone.
        result[r++] = u'/';
        for (size_t k = 0; k < len; ++k) result[r++] = joined[start + k];
    }
    if (r == 0) result[r++] = u'/';
    result[r] = 0;
    if (r > kMaxPath - 1 || r + 1 > n) return false;
    StrCopyN(out, result, n);
    return true;
}

bool PathJoin(char16_t* out, size_t n, const char16_t* dir, const char16_t* name) {
    size_t d = StrLenW(dir);
    // Counts a separator and the final zero, even when dir already ends in a separator and none
    // will be added.
    size_t need = d + 1 + StrLenW(name) + 1;
    if (need > n || need > kMaxPath + 1) {
        if (n) out[0] = 0;
        return false;
    }
    size_t o = 0;
    for (size_t i = 0; i < d; ++i) out[o++] = dir[i];
    if (d && !IsPathSep(dir[d - 1])) out[o++] = u'/';
    for (size_t i = 0; name[i]; ++i) out[o++] = name[i];
    out[o] = 0;
    // The check above lets need reach kMaxPath + 1; with an added separator that is a text of
    // kMaxPath characters, one too many.
    return o < kMaxPath;
}

// Length of the leading folders both paths share, ignoring letter case and leaving out the
// separator after them. Only whole components count: "/a/b/x" and "/a/bc/y" give 2, for "/a".
size_t PathCommonPrefix(const char16_t* a, const char16_t* b) {
    size_t da = DriveLength(a), db = DriveLength(b);
    if (da != db || StrCmpNI(a, b, da) != 0) return 0;
    size_t base = da;
    bool rooted = IsPathSep(a[da]) && IsPathSep(b[db]);
    if (!da && !rooted) {
        // Two relative paths: compare from their starts.
    }
    size_t common = 0;
    size_t i = base;
    if (rooted) ++i;
    // Walk components that end with a separator in both paths.
    for (;;) {
        size_t ea = i, eb = i;
        while (a[ea] && !IsPathSep(a[ea])) ++ea;
        while (b[eb] && !IsPathSep(b[eb])) ++eb;
        // A component must end in a separator in both paths, so a last component is not counted
        // even when it is equal.
        if (!IsPathSep(a[ea]) || !IsPathSep(b[eb]) || ea != eb || ea == i) break;
        if (StrCmpNI(a + i, b + i, ea - i) != 0) break;
        common = ea;
        i = ea + 1;
    }
    if (common) return common;
    // No folder in common but the same root: "/a/x" and "/b/y" give 1.
    if (da || rooted) return base + (rooted ? 1 : 0) + (da && !rooted ? 1 : 0);
    return 0;
}

const char16_t* PathFileName(const char16_t* path) {
    const char16_t* name = path;
    for (const char16_t* p = path; *p; ++p)
        if (IsPathSep(*p)) name = p + 1;
    return name;
}

// Writes target as seen from the folder of base, with '\' between components: "/a/b/c.txt" and
// "/a/d/e.txt" share 2 characters, "b" turns into "..", and the result is "..\d\e.txt".
bool PathRelative(char16_t* out, size_t n, const char16_t* base, const char16_t* target) {
    if (n == 0) return false;
    out[0] = 0;
    size_t common = PathCommonPrefix(base, target);
    if (common == 0) return false;
    // The base's folder: up to and including its last separator.
    size_t folderEnd = PathFileName(base) - base;
    char16_t result[kMaxPath * 2];
    size_t o = 0;
    size_t i = common;
    if (i < folderEnd && IsPathSep(base[i])) ++i;
    bool any = false;
    while (i < folderEnd) {
        size_t start = i;
        while (i < folderEnd && !IsPathSep(base[i])) ++i;
        if (i > start) {
            if (any) result[o++] = u'\\';
            result[o++] = u'.';
            result[o++] = u'.';
            any = true;
        }
        if (i < folderEnd) ++i;
        if (o + 4 >= kMaxPath * 2) return false;
    }
    // Both lie below the same folder: "/a/x" and "/a/y" give ".\y".
    if (!any) result[o++] = u'.';
    // The tail is copied from a separator on. If just the root is shared, common is 1 and points
    // at a letter, so t steps back to 0.
    size_t t = common;
    size_t targetLen = StrLenW(target);
    if (t > targetLen) t = targetLen;
    while (t > 0 && !IsPathSep(target[t])) --t;
    if (!IsPathSep(target[t])) return false;
    for (; target[t]; ++t) {
        if (o + 1 >= kMaxPath * 2) return false;
        result[o++] = IsPathSep(target[t]) ? u'\\' : target[t];
    }
    result[o] = 0;
    if (o + 1 > n) return false;
    StrCopyN(out, result, n);
    return true;
}

PathCase PathResolveCase(const char16_t* path, char16_t* out, size_t n) {
    std::string p = Narrow(path);
    struct stat st;
    // The usual case of a correct spelling costs one call. lstat does not follow a final link, so
    // a link with a missing target counts as present.
    if (::lstat(p.c_str(), &st) == 0) {
        StrCopyN(out, path, n);
        return PathCase::kExact;
    }
    if (p.empty() || p[0] != '/') return PathCase::kMissing;
    std::string resolved;
    size_t i = 1;
    while (i <= p.size()) {
        size_t end = p.find('/', i);
        if (end == std::string::npos) end = p.size();
        std::string comp = p.substr(i, end - i);
        i = end + 1;
        if (comp.empty()) continue;
        std::string candidate = resolved + "/" + comp;
        // An exact entry wins over others that differ only in letter case; a folder is read only
        // when there is none.
        if (::lstat(candidate.c_str(), &st) == 0) {
            resolved = candidate;
            continue;
        }
        DIR* d = ::opendir(resolved.empty() ? "/" : resolved.c_str());
        if (!d) return PathCase::kMissing;
        std::string match;
        int matches = 0;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
                continue;
            // The lengths must agree first, because the comparison stops after comp.size()
            // characters and would take "readme.txt" for "readme".
            if (std::strlen(e->d_name) == comp.size() &&
                StrCmpNI(e->d_name, comp.c_str(), comp.size()) == 0) {
                match = e->d_name;
                // The search goes on after a match, as a second one makes the name ambiguous.
                ++matches;
            }
        }
        ::closedir(d);
        if (matches == 0) return PathCase::kMissing;
        if (matches > 1) {
            LogMessageW(LOG_ERROR,
                        u"File name '%s' is ambiguous: several entries differ only in letter case",
                        path);
            return PathCase::kAmbiguous;
        }
        resolved += "/" + match;
    }
    std::u16string w = FromOsPath(resolved);
    // A resolved path that does not fit is reported as missing.
    if (w.size() + 1 > n || w.size() > kMaxPath - 1) return PathCase::kMissing;
    StrCopyN(out, w.c_str(), n);
    return PathCase::kResolved;
}

namespace {

bool HasDoubleStar(const char16_t* s) {
    for (; s[0] && s[1]; ++s)
        if (s[0] == u'*' && s[1] == u'*') return true;
    return false;
}

// Appends the matches of one folder and then those of its subfolders. A folder that cannot be read
// makes the result false, but the others are still searched and their entries kept.
bool FindIn(TArray<FindEntry>& results, const std::string& dir, const std::string& mask,
            uint32_t flags, bool recurse, const char16_t* pattern) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) {
        // A folder that is not there counts as one without matches.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        int err = errno;
        LogMessageW(LOG_ERROR, u"PathFindFiles(%s) failed %#x", pattern,
                    static_cast<unsigned>(err));
        // Logging may have changed errno, so the value from opendir is put back.
        errno = err;
        return false;
    }
    // Visited only after this folder is closed, so a deep tree does not hold one open folder per
    // level.
    TArray<std::string> subdirs(16);
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
        bool hidden = name[0] == '.';
        // This also keeps the search out of hidden folders unless FIND_HIDDEN is set.
        if (hidden && !(flags & FIND_HIDDEN)) continue;
        std::string full = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
        struct stat st;
        // stat follows links, so a link is listed as what it points to, and one without a target
        // is skipped.
        if (::stat(full.c_str(), &st) != 0) continue;
        bool isDir = S_ISDIR(st.st_mode);
        // Noted before the mask test, since "*.txt" must also reach files in folders whose own
        // names do not match.
        if (isDir && recurse) subdirs.Append(full);
        if (::fnmatch(mask.c_str(), name, FNM_CASEFOLD) != 0) continue;
        if (isDir ? !(flags & FIND_DIRS) : !(flags & FIND_FILES)) continue;
        FindEntry& fe = results.Append(FindEntry{});
        fe.kind = (isDir ? uint32_t{FIND_KIND_DIR} : uint32_t{FIND_KIND_FILE}) |
                  (hidden ? uint32_t{FIND_KIND_HIDDEN} : 0u);
        fe.size = isDir ? 0 : static_cast<uint64_t>(st.st_size);
        // Seconds since 1601, then 100 ns units, the same scale as SystemFileTime: Unix time 0
        // gives 116444736000000000.
        fe.writeTime = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                       static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
        std::u16string wfull = FromOsPath(full);
        StrCopyN(fe.path, wfull.c_str(), kMaxPath);
    }
    ::closedir(d);
    bool ok = true;
    for (const std::string& sub : subdirs)
        ok = FindIn(results, sub, mask, flags, recurse, pattern) && ok;
    return ok;
}

}  // namespace

bool PathFindFiles(TArray<FindEntry>& results, const char16_t* pattern, uint32_t flags) {
    bool recurse = (flags & FIND_RECURSE) || HasDoubleStar(pattern);
    std::string p = Narrow(pattern);
    for (char& c : p)
        if (c == '\\') c = '/';
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
    // "a/**/" searches from "a/".
    for (size_t k; (k = dir.find("**/")) != std::string::npos;) dir.erase(k, 3);
    // One star goes at a time until no pair is left: "**.h" becomes "*.h".
    for (size_t k; (k = mask.find("**")) != std::string::npos;) mask.erase(k, 1);
    // "*.*" is the Windows spelling of "everything". Filled, not assigned from "*": gcc 12
    // at -O3 sees a possible overlap in the inlined string copy that cannot happen
    // (-Wrestrict, a known false positive of that compiler).
    if (mask.empty() || mask == "*.*") mask.assign(1, '*');
    // The root keeps its slash, because an empty folder means the current one.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return FindIn(results, dir, mask, flags, recurse, pattern);
}

void CTextBuffer::AppendText(const char* text, size_t len) {
    // The closing zero is taken off before the new text and put back after it, so text from
    // several calls joins without a gap.
    if (text_.Count() && text_.Last() == 0) text_.Truncate(text_.Count() - 1);
    text_.AppendRun(text, len);
    text_.Append('\0');
}

void CTextBuffer::Append(const char* format, ...) {
    TArray<char> scratch(128);
    size_t free = 128;
    for (;;) {
        scratch.Reserve(free);
        va_list ap;
        // Started anew for each try, because FormatBufV uses the argument list up.
        va_start(ap, format);
        size_t len = FormatBufV(scratch.Data(), free, format, ap);
        va_end(ap);
        // Only a result shorter than the room proves that nothing was cut.
        if (len + 1 < free) {
            AppendText(scratch.Data(), len);
            return;
        }
        // A result of 300 characters fails at 128 and 256 and is taken at 512.
        free *= 2;
    }
}
