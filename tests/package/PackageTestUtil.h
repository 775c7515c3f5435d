// Helpers shared by the package tests: a scratch folder, log capture, and two outside tools
// that check our files independently: python3-olefile (strict reader) and Perl's
// OLE::Storage_Lite (a writer that has nothing in common with libgsf).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/Log.h"
#include "runtime/Text.h"

namespace pkgtest {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Strict UTF-8 of UTF-16 text (surrogate pairs as one character), as olefile prints names.
inline std::string Utf8(std::u16string_view s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            o += static_cast<char>(c);
        } else if (c < 0x800) {
            o += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            o += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            o +=
                {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return o;
}

inline Bytes ToBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Deterministic filler, different per seed, so that swapped or shifted data shows.
inline Bytes Pattern(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qm-package-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Collects every message while alive (slot 3).
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> g(Lock());
        Messages().clear();
        SetLogSink(3, Sink);
    }
    ~LogCapture() { SetLogSink(3, nullptr); }
    // Messages at the level, as UTF-8, joined by newlines.
    std::string Text(unsigned level) const {
        std::lock_guard<std::mutex> g(Lock());
        std::string all;
        for (auto& [l, t] : Messages())
            if (l == level) all += t + "\n";
        return all;
    }

private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<unsigned, std::string>>& Messages() {
        static std::vector<std::pair<unsigned, std::string>> m;
        return m;
    }
    static int Sink(unsigned level, const char16_t* text) {
        std::lock_guard<std::mutex> g(Lock());
        Messages().emplace_back(level, ToUtf8(text));
        return 0;
    }
};

struct CommandResult {
    int exitCode = -1;
    std::string out;  // standard output and standard error together
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline CommandResult Run(const std::string& command) {
    CommandResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}
inline std::string Hex(const Bytes& b) {
    return Hex(std::string(b.begin(), b.end()));
}

inline std::string Unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// What olefile sees in strict mode: stream name (UTF-8) -> content, storages with content
// "<storage>". ok is false when olefile refused the file (the reason is in error).
struct OleListing {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> entries;
};

inline OleListing OlefileList(const std::string& path) {
    static const char* script = R"PY(
import sys, olefile
try:
    ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
    for entry in ole.listdir(streams=True, storages=True):
        name = "/".join(entry)
        if ole.get_type(entry) == olefile.STGTY_STORAGE:
            print("E", name.encode("utf-8").hex(), b"<storage>".hex())
        else:
            print("E", name.encode("utf-8").hex(), ole.openstream(entry).read().hex())
    print("OK")
except Exception as e:
    print("FAIL", repr(e))
)PY";
    OleListing l;
    TempDir dir;
    std::string scriptPath = dir / "list.py";
    WriteFile(scriptPath, ToBytes(script));
    CommandResult r = Run("/usr/bin/python3 " + Quote(scriptPath) + " " + Quote(path));
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("E ", 0) == 0) {
            size_t space = line.find(' ', 2);
            l.entries[Unhex(line.substr(2, space - 2))] = Unhex(line.substr(space + 1));
        } else if (line == "OK") {
            l.ok = r.exitCode == 0;
        } else {
            l.error += line + "\n";
        }
    }
    return l;
}

// An entry of a compound file written by OLE::Storage_Lite: a stream with content, or a
// storage (isStorage) that holds one small stream. Names are UTF-8 here and are stored as
// UTF-16 exactly as given, without any checks: that is how damaged names get in.
struct ForeignEntry {
    std::string name;
    Bytes bytes;
    bool isStorage = false;
};

inline bool WriteForeignPackage(const std::string& path, const std::vector<ForeignEntry>& entries,
                                std::string* output = nullptr) {
    static const char* script = R"PL(
use strict;
use OLE::Storage_Lite;
use Encode;
my $out = shift @ARGV;
my @children;
while (@ARGV) {
    my ($kind, $namehex, $datafile) = splice(@ARGV, 0, 3);
    my $name = Encode::encode('UTF-16LE', Encode::decode('UTF-8', pack('H*', $namehex)));
    open(my $fh, '<:raw', $datafile) or die "cannot read $datafile";
    local $/;
    my $data = <$fh> // '';
    close($fh);
    if ($kind eq 'S') {
        push @children, OLE::Storage_Lite::PPS::File->new($name, $data);
    } else {
        my $inner = OLE::Storage_Lite::PPS::File->new(Encode::encode('UTF-16LE', 'inner'), $data);
        push @children, OLE::Storage_Lite::PPS::Dir->new($name, undef, undef, [$inner]);
    }
}
my $root = OLE::Storage_Lite::PPS::Root->new(undef, undef, \@children);
$root->save($out) or die "cannot write $out";
print "WROTE\n";
)PL";
    TempDir dir;
    std::string scriptPath = dir / "write.pl";
    WriteFile(scriptPath, ToBytes(script));
    std::string command = "/usr/bin/perl " + Quote(scriptPath) + " " + Quote(path);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Appended: "d" + a string trips gcc 12's -Wrestrict false positive at -O3.
        std::string data = dir / std::string("d").append(std::to_string(i));
        WriteFile(data, entries[i].bytes);
        command += std::string(entries[i].isStorage ? " D " : " S ") + Hex(entries[i].name) + " " +
                   Quote(data);
    }
    CommandResult r = Run(command);
    if (output) *output = r.out;
    return r.exitCode == 0 && r.out.find("WROTE") != std::string::npos;
}

}  // namespace pkgtest
