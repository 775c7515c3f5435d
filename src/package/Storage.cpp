#include "package/Storage.h"

#include <gsf/gsf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "package/Package.h"
#include "runtime/Log.h"

namespace {

// libgsf reports damaged input through g_warning on stderr; such a file is already refused
// through the return values, so the text only matters when looking into a failure.
void GsfLogHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    LogMessage(LOG_DEBUG, "%s: %s", domain ? domain : "libgsf", message ? message : "");
}

void EnsureGsf() {
    // libgsf and glib's log handlers are set up once for the process.
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        const GLogLevelFlags levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK);
        g_log_set_handler("libgsf", levels, GsfLogHandler, nullptr);
        g_log_set_handler("libgsf:msole", levels, GsfLogHandler, nullptr);
        // Some of libgsf's warnings carry no domain; nothing else in the process uses glib.
        g_log_set_handler(nullptr, levels, GsfLogHandler, nullptr);
    });
}

void TakeError(GError* err, std::string* why, const char* fallback) {
    if (why) *why = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
}

// Why a file cannot be created in the folder of path.
std::string FolderProblem(const char* path) {
    std::string dir(path);
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "the folder " + dir + " does not exist";
        return dir + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (::access(dir.c_str(), W_OK) != 0) return "the folder " + dir + ": " + std::strerror(errno);
    return "cannot create a file in the folder " + dir;
}

// Names come from libgsf as UTF-8; ours are UTF-16. Unpaired surrogates have no UTF-8 form,
// so such a name cannot be written and reads as empty.
bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
    std::vector<gunichar2> units(in.begin(), in.end());
    glong written = 0;
    gchar* s =
        g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, &written, nullptr);
    if (!s) return false;
    out.assign(s, static_cast<size_t>(written));
    g_free(s);
    return true;
}

std::u16string Utf8ToUtf16(const char* in) {
    std::u16string out;
    if (!in) return out;
    glong written = 0;
    gunichar2* s = g_utf8_to_utf16(in, -1, nullptr, &written, nullptr);
    if (!s) return out;
    out.assign(s, s + written);
    g_free(s);
    return out;
}

// Code point at i, advancing i; a lone surrogate stands for itself.
gunichar NextCodePoint(std::u16string_view s, size_t& i) {
    gunichar c = s[i++];
    if (c >= 0xD800 && c < 0xDC00 && i < s.size() && s[i] >= 0xDC00 && s[i] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
}

// Bytes handed to libgsf per call: its stream code counts in unsigned ints in places.
constexpr size_t kIoChunk = size_t{8} << 20;

// ---- layout check ----
//
// libgsf trusts a compound file's tables with its stack: it reads the directory tree
// recursively, one frame per entry along a chain of siblings (a file with 100,000 chained
// entries overflows an 8 MB stack), and sizes a stack buffer (alloca) by the allocation tables
// that a stream's sector chain walks (a 300 KB file with a long small-block table chain
// overflows it). Before libgsf sees a file we walk the same tables the way it does and refuse
// files whose tables exceed what a package needs. Anything libgsf refuses by itself is left to
// it, so that its reason is the one reported.

constexpr uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr uint32_t kFirstSpecialSector = 0xFFFFFFFCu;  // values from here on are markers
constexpr size_t kHeaderBytes = 512;
constexpr size_t kHeaderFatSlots = 109;
// One bit per entry of an allocation table goes on libgsf's stack: 16M entries cost 2 MB
// and address 8 GB of 512-byte sectors.
constexpr uint64_t kMaxTableEntries = uint64_t{1} << 24;
// Directory entries, and so libgsf's deepest recursion (about 256 bytes a level): 2 MB.
constexpr uint64_t kMaxDirectoryEntries = 8192;
constexpr uint64_t kMaxStreamBytes = 0xFFFFFFFFu;

uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

class CLayoutCheck {
public:
    explicit CLayoutCheck(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

    // False with a reason when libgsf must not see the file.
    bool Run(std::string& why) {
        uint8_t h[kHeaderBytes];
        static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (!ReadAt(0, h, sizeof(h)) || std::memcmp(h, kSignature, 8) != 0) return true;
        uint32_t shift = Le16(h + 0x1E);
        if (shift < 6 || shift >= 31 || Le16(h + 0x20) > shift || (fileSize_ >> shift) < 1)
            return true;
        if (shift != 9 && shift != 12) return Refuse(why, "unsupported sector size");
        sector_ = uint32_t{1} << shift;
        uint64_t numFat = Le32(h + 0x2C);
        uint32_t dirStart = Le32(h + 0x30);
        uint32_t miniFatStart = Le32(h + 0x3C);
        uint64_t numMiniFat = Le32(h + 0x40);
        uint32_t difatSector = Le32(h + 0x44);
        uint32_t numDifat = Le32(h + 0x48);
        maxSector_ = (fileSize_ - kHeaderBytes + sector_ - 1) / sector_;
        uint64_t entries = numFat * (sector_ / 4);
        if (!(numFat < maxSector_ && numMiniFat < maxSector_ && entries < 0x7FFFFFFF)) return true;
        if (entries > kMaxTableEntries)
            return Refuse(why, "allocation table too large for a package");

        fat_.reserve(entries);
        std::vector<uint32_t> slots(kHeaderFatSlots);
        for (size_t i = 0; i < kHeaderFatSlots; ++i) slots[i] = Le32(h + 0x4C + 4 * i);
        uint64_t left = numFat;
        size_t take = static_cast<size_t>(std::min<uint64_t>(left, kHeaderFatSlots));
        if (!AddFatSectors(slots.data(), take, entries)) return true;
        left -= take;
        const size_t perDifat = sector_ / 4 - 1;
        std::vector<uint8_t> block(sector_);
        while (numDifat-- > 0) {
            if (!ReadSector(difatSector, block.data())) return true;
            slots.resize(sector_ / 4);
            for (size_t i = 0; i < slots.size(); ++i) slots[i] = Le32(block.data() + 4 * i);
            if (numDifat == 0) {
                if (perDifat < left) return true;
                take = static_cast<size_t>(left);
            } else {
                difatSector = slots[perDifat];
                if (left < perDifat) return true;
                take = perDifat;
                left -= perDifat;
            }
            if (!AddFatSectors(slots.data(), take, entries)) return true;
        }
        fat_.resize(entries, kFreeSector);

        std::vector<uint32_t> dir = Chain(dirStart);
        if (dir.size() * (sector_ / 128) > kMaxDirectoryEntries)
            return Refuse(why, "more directory entries than a package holds");
        if (Chain(miniFatStart).size() * (sector_ / 4) > kMaxTableEntries)
            return Refuse(why, "small-block table too large for a package");
        // The root's siblings would be read without a parent and never freed.
        if (!dir.empty() && ReadSector(dir[0], block.data()) &&
            (Le32(block.data() + 0x44) != kFreeSector || Le32(block.data() + 0x48) != kFreeSector))
            return Refuse(why, "the root entry has siblings");
        return true;
    }

private:
    static bool Refuse(std::string& why, const char* reason) {
        why = reason;
        return false;
    }

    bool ReadAt(uint64_t offset, uint8_t* out, size_t n) {
        while (n > 0) {
            ssize_t r = pread(fd_, out, n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            out += r;
            offset += static_cast<uint64_t>(r);
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    bool ReadSector(uint32_t index, uint8_t* out) {
        if (index >= maxSector_) return false;
        uint64_t offset = std::max<uint64_t>(kHeaderBytes, sector_) + uint64_t{index} * sector_;
        return ReadAt(offset, out, sector_);
    }

    // Appends the allocation table sectors listed in slots; a free slot stands for a sector
    // of free entries, as libgsf reads it.
    bool AddFatSectors(const uint32_t* slots, size_t n, uint64_t entries) {
        std::vector<uint8_t> block(sector_);
        for (size_t i = 0; i < n; ++i) {
            if (fat_.size() + sector_ / 4 > entries) return false;
            if (slots[i] == kFreeSector) {
                fat_.insert(fat_.end(), sector_ / 4, kFreeSector);
                continue;
            }
            if (!ReadSector(slots[i], block.data())) return false;
            for (size_t k = 0; k < sector_ / 4; ++k) {
                uint32_t v = Le32(block.data() + 4 * k);
                if (v >= entries && v < kFirstSpecialSector) return false;
                fat_.push_back(v);
            }
        }
        return true;
    }

    // The sectors of a chain, stopping at a repeat, as libgsf walks it.
    std::vector<uint32_t> Chain(uint32_t start) const {
        std::vector<uint32_t> sectors;
        std::vector<bool> used(fat_.size());
        for (uint32_t s = start; s < fat_.size() && !used[s]; s = fat_[s]) {
            used[s] = true;
            sectors.push_back(s);
        }
        return sectors;
    }

    int fd_;
    uint64_t fileSize_;
    uint32_t sector_ = 512;
    uint64_t maxSector_ = 0;
    std::vector<uint32_t> fat_;
};

// True when the file may go to libgsf (also when it is no compound file at all: libgsf then
// refuses it with its own reason).
bool CheckLayout(const char* path, std::string& why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    struct stat st;
    bool ok = true;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size >= static_cast<off_t>(kHeaderBytes))
        ok = CLayoutCheck(fd, static_cast<uint64_t>(st.st_size)).Run(why);
    close(fd);
    return ok;
}

}  // namespace

bool CheckStreamName(std::u16string_view name, const char* caller) {
    std::u16string text(name);
    if (name.empty()) {
        LogMessage(LOG_ERROR, "%s - empty stream name", caller);
        return false;
    }
    if (name.size() > kMaxStreamName) {
        LogMessage(LOG_ERROR,
                   "%s - stream name '%S' is longer than 31 characters, a package cannot hold it",
                   caller, text.c_str());
        return false;
    }
    for (char16_t c : name) {
        if (c == u'!' || c == u'/' || c == u'\\' || c == u':') {
            LogMessage(LOG_ERROR, "%s - stream name '%S' contains '%c', a package cannot hold it",
                       caller, text.c_str(), static_cast<int>(c));
            return false;
        }
    }
    std::string utf8;
    if (!Utf16ToUtf8(name, utf8)) {
        LogMessage(LOG_ERROR, "%s - stream name '%S' is not valid UTF-16", caller, text.c_str());
        return false;
    }
    return true;
}

// ---- reading ----

CPackageReader::CPackageReader(GsfInput* file, GsfInfile* root) : file_(file), root_(root) {
    int n = gsf_infile_num_children(root_);
    for (int i = 0; i < n; ++i) {
        names_.push_back(Utf8ToUtf16(gsf_infile_name_by_index(root_, i)));
        byFoldedName_[FoldStreamName(names_.back())].push_back(names_.size() - 1);
    }
}

CPackageReader::~CPackageReader() {
    g_object_unref(root_);
    g_object_unref(file_);
}

CPackageReader* CPackageReader::Open(const char* path, std::string* why) {
    EnsureGsf();
    std::string refusal;
    if (!CheckLayout(path, refusal)) {
        if (why) *why = refusal;
        return nullptr;
    }
    GError* err = nullptr;
    GsfInput* file = gsf_input_stdio_new(path, &err);
    if (!file) {
        TakeError(err, why, "cannot open the file");
        return nullptr;
    }
    GsfInfile* root = gsf_infile_msole_new(file, &err);
    if (!root) {
        g_object_unref(file);
        TakeError(err, why, "not a compound file");
        return nullptr;
    }
    return QM_NEW(CPackageReader, file, root);
}

ptrdiff_t CPackageReader::Find(std::u16string_view name) const {
    auto found = byFoldedName_.find(FoldStreamName(name));
    if (found == byFoldedName_.end()) return -1;
    // Two entries of one name can only come from a damaged or foreign file: take the first
    // that is a stream.
    for (size_t i : found->second) {
        bool isStream = false;
        GsfInput* child = OpenChild(i, isStream, nullptr);
        if (child) g_object_unref(child);
        if (child && isStream) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

GsfInput* CPackageReader::OpenChild(size_t index, bool& isStream, std::string* why) const {
    if (index >= names_.size()) {
        if (why) *why = "no such entry";
        return nullptr;
    }
    GsfInput* child = gsf_infile_child_by_index(root_, static_cast<int>(index));
    if (!child) {
        if (why) *why = "damaged entry";
        return nullptr;
    }
    isStream = !(GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0);
    return child;
}

bool CPackageReader::Stat(size_t index, bool& isStream, uint64_t& size, std::string* why) const {
    GsfInput* child = OpenChild(index, isStream, why);
    if (!child) return false;
    gsf_off_t n = isStream ? gsf_input_size(child) : 0;
    g_object_unref(child);
    // A stream's bytes lie inside the package file, so a larger size is a damaged entry.
    if (n < 0 || n > gsf_input_size(file_)) {
        if (why) *why = "stream size beyond the end of the file";
        return false;
    }
    size = static_cast<uint64_t>(n);
    return true;
}

bool CPackageReader::Read(size_t index, std::vector<uint8_t>& out, std::string* why) const {
    bool isStream = false;
    GsfInput* child = OpenChild(index, isStream, why);
    if (!child) return false;
    bool ok = false;
    gsf_off_t size = gsf_input_size(child);
    if (!isStream) {
        if (why) *why = "a storage, not a stream";
    } else if (size < 0 || size > gsf_input_size(file_)) {
        // Checked before sizing the buffer: a forged size must not decide an allocation.
        if (why) *why = "stream size beyond the end of the file";
    } else {
        out.resize(static_cast<size_t>(size));
        ok = true;
        for (size_t done = 0; ok && done < out.size();) {
            size_t n = std::min(kIoChunk, out.size() - done);
            if (!gsf_input_read(child, n, out.data() + done)) {
                if (why) *why = "damaged stream data";
                ok = false;
            }
            done += n;
        }
        if (!ok) out.clear();
    }
    g_object_unref(child);
    return ok;
}

// ---- writing ----

CPackageWriter::CPackageWriter(GsfOutput* sink, std::string path)
    : sink_(sink), path_(std::move(path)) {}

CPackageWriter::~CPackageWriter() {
    Discard();
}

CPackageWriter* CPackageWriter::Create(const char* path) {
    EnsureGsf();
    GError* err = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path, &err);
    if (!sink) {
        std::string why;
        TakeError(err, &why, "cannot create the file");
        // libgsf's message names its temporary file, which the user never chose: the folder
        // is what to look at.
        if (why.find(".gsf-save-") != std::string::npos) why = FolderProblem(path);
        LogMessage(LOG_ERROR, "CreatePackage - couldn't create '%s': %s", path, why.c_str());
        return nullptr;
    }
    return QM_NEW(CPackageWriter, sink, std::string(path));
}

bool CPackageWriter::Write(std::u16string_view name, const void* bytes, size_t size,
                           const char* caller) {
    if (!sink_ || !CheckStreamName(name, caller)) return false;
    std::u16string text(name);
    // libgsf stores sizes in 32 bits and would write a wrong one.
    if (size > kMaxStreamBytes) {
        LogMessage(LOG_ERROR, "%s - stream '%S' is 4 GiB or larger, a package cannot hold it",
                   caller, text.c_str());
        return false;
    }
    Stream s;
    s.name.assign(name);
    Utf16ToUtf8(name, s.utf8Name);
    if (size)
        s.bytes.assign(static_cast<const uint8_t*>(bytes),
                       static_cast<const uint8_t*>(bytes) + size);
    std::u16string folded = FoldStreamName(name);
    auto existing = byFoldedName_.find(folded);
    if (existing != byFoldedName_.end()) {
        streams_[existing->second] = std::move(s);
        return true;
    }
    // Our reader refuses packages with more entries (see the layout check).
    if (streams_.size() + 1 >= kMaxDirectoryEntries) {
        LogMessage(LOG_ERROR, "%s - stream '%S' not written: a package holds at most %u streams",
                   caller, text.c_str(), static_cast<unsigned>(kMaxDirectoryEntries - 1));
        return false;
    }
    byFoldedName_.emplace(std::move(folded), streams_.size());
    streams_.push_back(std::move(s));
    return true;
}

bool CPackageWriter::Commit() {
    if (!sink_) return false;
    GsfOutfile* root = gsf_outfile_msole_new(sink_);
    bool ok = root != nullptr;
    for (size_t i = 0; ok && i < streams_.size(); ++i) {
        const Stream& s = streams_[i];
        GsfOutput* child = gsf_outfile_new_child(root, s.utf8Name.c_str(), FALSE);
        ok = child != nullptr;
        for (size_t done = 0; ok && done < s.bytes.size();) {
            size_t n = std::min(kIoChunk, s.bytes.size() - done);
            ok = gsf_output_write(child, n, s.bytes.data() + done);
            done += n;
        }
        if (child) {
            ok = gsf_output_close(child) && ok;
            g_object_unref(child);
        }
        // Free as we go: the package's data then lives in memory about once.
        std::vector<uint8_t>().swap(streams_[i].bytes);
    }
    std::string why;
    if (!ok) {
        const GError* e = gsf_output_error(sink_);
        why = e && e->message ? e->message : "write failed";
        // An error on the sink makes libgsf delete its temporary file instead of renaming it.
        gsf_output_set_error(sink_, 0, "%s", why.c_str());
    }
    if (root) {
        bool closed = gsf_output_close(GSF_OUTPUT(root));
        if (ok && !closed) {
            const GError* e = gsf_output_error(sink_);
            why = e && e->message ? e->message : "write failed";
            ok = false;
        }
        g_object_unref(root);
    }
    if (!gsf_output_is_closed(sink_)) {
        bool closed = gsf_output_close(sink_);
        if (ok && !closed) {
            const GError* e = gsf_output_error(sink_);
            why = e && e->message ? e->message : "write failed";
            ok = false;
        }
    }
    g_object_unref(sink_);
    sink_ = nullptr;
    streams_.clear();
    byFoldedName_.clear();
    if (!ok)
        LogMessage(LOG_ERROR, "ClosePackage - couldn't write '%s': %s", path_.c_str(), why.c_str());
    return ok;
}

void CPackageWriter::Discard() {
    if (!sink_) return;
    gsf_output_set_error(sink_, 0, "discarded");
    gsf_output_close(sink_);
    g_object_unref(sink_);
    sink_ = nullptr;
    streams_.clear();
    byFoldedName_.clear();
}

// The format compares element names without letter case, code point by code point. Folding
// through lower case as well makes names equal that readers folding to lower case (olefile's
// duplicate check) also take as equal.
std::u16string FoldStreamName(std::u16string_view name) {
    std::u16string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        gunichar c = g_unichar_toupper(g_unichar_tolower(NextCodePoint(name, i)));
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

bool PackageStreamNamesEqual(std::u16string_view a, std::u16string_view b) {
    return FoldStreamName(a) == FoldStreamName(b);
}
