/*
 * Formats messages into stack buffers and hands the finished text to the installed sinks in slot
 * order on the calling thread. Two filters sit in front of delivery: one drops recent repeats from
 * the same place, the other counts them and says the count later. Both search a fixed table under
 * its lock and deliver after the lock is dropped, so a sink may log in turn. The file sink opens
 * its files on demand and holds its own lock while writing. Fatal errors bypass the sinks and go
 * straight to standard error, then end the process.
 */
#include "runtime/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "runtime/Format.h"
#include "runtime/Text.h"
#include "runtime/Time.h"

// Process-wide: set once the process is ending through a fatal error.
std::atomic<int> g_fatalErrorFlag{0};

namespace {

// The sink table, process-wide: messages of every thread go to the same sinks.
std::atomic<LogSink> g_sinks[kLogSinkSlots];

// Sinks run one after another, and the result is that of the last filled slot, or 0 when the table
// is empty.
int Deliver(unsigned level, const char16_t* text) {
    int result = 0;
    for (auto& slot : g_sinks) {
        LogSink s = slot.load(std::memory_order_acquire);
        if (s) result = s(level, text);
    }
    return result;
}

}  // namespace

// A write may take only part of the bytes, so the loop goes on from where it stopped. A call
// interrupted by a signal is retried; another error, or a write of nothing, drops the rest without
// a report.
void WriteToFd(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void SetLogSink(unsigned slot, LogSink sink) {
    // The release store pairs with the acquire load in Deliver: a thread that sees the sink also
    // sees what was set up before it was installed. A slot out of range is ignored.
    if (slot < kLogSinkSlots) g_sinks[slot].store(sink, std::memory_order_release);
}

namespace {

// A narrow format's text, as the sinks take it: kLogMessageChars wide characters at most.
void FormatNarrowV(char16_t* wide, const char* format, va_list ap) {
    char narrow[kLogMessageChars];
    // The length limit applies to the narrow bytes, before widening. If the cut falls inside a
    // multi-byte character, AnsiToWide leaves that unfinished character out.
    FormatBufV(narrow, sizeof(narrow), format, ap);
    AnsiToWide(wide, kLogMessageChars, narrow);
}

}  // namespace

int LogMessage(unsigned level, const char* format, ...) {
    char16_t wide[kLogMessageChars];
    va_list ap;
    va_start(ap, format);
    FormatNarrowV(wide, format, ap);
    va_end(ap);
    return Deliver(level, wide);
}

int LogMessageW(unsigned level, const char16_t* format, ...) {
    char16_t wide[kLogMessageChars];
    va_list ap;
    va_start(ap, format);
    FormatBufVW(wide, kLogMessageChars, format, ap);
    va_end(ap);
    return Deliver(level, wide);
}

// ---- repeat suppression ----

namespace {

// A table of repeat records for the process, like the sinks it delivers to.
template <typename Record, size_t N>
struct RecordTable {
    // Held for the whole search and update, so two threads with the same text cannot both miss it
    // and take two records. It must be released before Deliver, because a sink that logs would
    // lock it again.
    std::mutex lock;
    Record records[N];
};

// Whether window ms have passed from since to now, across the wrap-around of the tick.
bool WindowPassed(uint32_t since, uint32_t now, uint32_t window) {
    // The unsigned subtraction gives the true age over the wrap: since 0xFFFFFF00 and now 0x100
    // give 0x200, or 512 ms. An age of 2^31 ms or more turns negative and reads as not passed.
    return static_cast<int32_t>(now - since) >= static_cast<int32_t>(window);
}

constexpr uint32_t kLogOnceWindowMs = 10000;
constexpr size_t kLogOnceRecords = 64;

// File, line and text together are the key. The tick is that of the delivery; a dropped repeat
// leaves it alone, so a steady message is heard again every window.
struct LogOnceRecord {
    bool used = false;
    const char* file = nullptr;
    int line = 0;
    uint32_t tick = 0;
    char16_t text[256] = {};
};

RecordTable<LogOnceRecord, kLogOnceRecords> g_once;

bool Expired(const LogOnceRecord& r, uint32_t now) {
    return WindowPassed(r.tick, now, kLogOnceWindowMs);
}

}  // namespace

int LogOnce(const char* file, int line, const char16_t* format, ...) {
    // The same size as the record's text, so the comparison below sees equally cut strings.
    // Messages that differ only after 255 units count as the same.
    char16_t text[256];
    va_list ap;
    va_start(ap, format);
    FormatBufVW(text, 256, format, ap);
    va_end(ap);
    uint32_t now = GetTick();
    {
        std::lock_guard<std::mutex> guard(g_once.lock);
        LogOnceRecord* freeSlot = nullptr;
        LogOnceRecord* oldest = &g_once.records[0];
        for (auto& r : g_once.records) {
            // Expiry comes before the comparison, so a match below is known to be recent.
            // Delivered at tick 5000, a message is dropped up to 14999 and delivered again at
            // 15000.
            if (r.used && Expired(r, now)) r.used = false;
            if (!r.used) {
                // The search goes on past a free slot, since the matching record may lie further
                // along.
                if (!freeSlot) freeSlot = &r;
                continue;
            }
            // The pointer test is the quick way; the same file name can also exist as separate
            // literals, so the contents are compared when the pointers differ.
            if (r.line == line &&
                (r.file == file || (r.file && file && !std::strcmp(r.file, file))) &&
                !StrCmpW(r.text, text))
                return 1;
            if (TickBefore(r.tick, oldest->tick)) oldest = &r;
        }
        // With no free slot the oldest delivery is forgotten, and its message may then come
        // through again early.
        LogOnceRecord* rec = freeSlot ? freeSlot : oldest;
        rec->used = true;
        // Only the pointer is kept, so the name must outlive the record, as a __FILE__ literal
        // does.
        rec->file = file;
        rec->line = line;
        rec->tick = now;
        StrCopyN(rec->text, text, 256);
    }
    // Delivered unchanged: the text must not be formatted a second time.
    return Deliver(LOG_INFO, text);
}

// Clearing old records regularly also keeps ages far below 2^31 ms, where the signed comparison
// would take an old record for a fresh one.
void LogOnceExpire() {
    uint32_t now = GetTick();
    std::lock_guard<std::mutex> guard(g_once.lock);
    for (auto& r : g_once.records)
        if (r.used && Expired(r, now)) r.used = false;
}

void LogOnceReset() {
    std::lock_guard<std::mutex> guard(g_once.lock);
    for (auto& r : g_once.records) r.used = false;
}

// ---- per-frame throttle ----

namespace {

constexpr uint32_t kThrottleWindowMs = 1000;
constexpr size_t kThrottleRecords = 64;

// Level and text are the key. A used record with a count above zero still owes a message, so it is
// not freed by age alone.
struct ThrottleRecord {
    bool used = false;
    unsigned level = 0;
    uint32_t said = 0;  // tick when the text was last delivered
    uint64_t held = 0;  // copies held back since then
    char16_t text[kLogMessageChars] = {};
};

RecordTable<ThrottleRecord, kThrottleRecords> g_throttle;

bool WindowOver(const ThrottleRecord& r, uint32_t now) {
    return WindowPassed(r.said, now, kThrottleWindowMs);
}

// What a record has to say: its text, with the count of the copies held back since.
// Delivered outside the lock, so a sink may log in turn.
struct Saying {
    unsigned level = 0;
    char16_t text[kLogMessageChars + 32];
};

// The caller holds the table's lock. The text is copied out so that it can be delivered after
// unlocking, and the window starts anew with no copies held.
void TakeSaying(ThrottleRecord& r, uint32_t now, Saying& out) {
    out.level = r.level;
    if (r.held)
        FormatBufW(out.text, kLogMessageChars + 32, u"%s (repeated %llu times)", r.text,
                   static_cast<unsigned long long>(r.held));
    else
        StrCopyN(out.text, r.text, kLogMessageChars);
    r.said = now;
    r.held = 0;
}

}  // namespace

int LogThrottled(unsigned level, const char* format, ...) {
    Saying saying;
    va_list ap;
    va_start(ap, format);
    FormatNarrowV(saying.text, format, ap);
    va_end(ap);
    saying.level = level;
    uint32_t now = GetTick();
    {
        std::lock_guard<std::mutex> guard(g_throttle.lock);
        ThrottleRecord* freeSlot = nullptr;
        ThrottleRecord* oldest = nullptr;
        for (auto& r : g_throttle.records) {
            // Only a record that owes no count may lapse here. One with held copies stays until
            // its text comes again, a flush says it, or a full table evicts it.
            if (r.used && !r.held && WindowOver(r, now)) r.used = false;
            if (!r.used) {
                if (!freeSlot) freeSlot = &r;
                continue;
            }
            if (r.level == level && !StrCmpW(r.text, saying.text)) {
                // Said at tick 1000, copies at 1500 and 1900 are held. One at 2100 is past the
                // window and delivers the text with "(repeated 2 times)", and the next window runs
                // from 2100.
                if (!WindowOver(r, now)) {
                    ++r.held;
                    return 1;
                }
                TakeSaying(r, now, saying);
                // TakeSaying has already renewed this record, so both candidates are cleared to
                // skip the store below; otherwise the text would get a second record.
                freeSlot = oldest = nullptr;
                break;
            }
            if (!oldest || TickBefore(r.said, oldest->said)) oldest = &r;
        }
        // A full table forgets the text said longest ago; its count is lost with it.
        if (ThrottleRecord* rec = freeSlot ? freeSlot : oldest) {
            rec->used = true;
            rec->level = level;
            rec->said = now;
            rec->held = 0;
            StrCopyN(rec->text, saying.text, kLogMessageChars);
        }
    }
    return Deliver(saying.level, saying.text);
}

void LogThrottleFlush(bool all) {
    // Read once for the whole flush: a record just said gets this tick and a count of 0, so the
    // next pass moves on to another one.
    uint32_t now = GetTick();
    // One saying at a time: the records are large and the stack is the only buffer.
    for (;;) {
        Saying saying;
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(g_throttle.lock);
            for (auto& r : g_throttle.records) {
                // Without all, a count whose window is still running waits for a later flush.
                if (!r.used || !r.held || !(all || WindowOver(r, now))) continue;
                TakeSaying(r, now, saying);
                found = true;
                break;
            }
        }
        if (!found) return;
        Deliver(saying.level, saying.text);
    }
}

void LogThrottleReset() {
    std::lock_guard<std::mutex> guard(g_throttle.lock);
    // Clearing the mark is enough, because LogThrottled fills in the other fields, count included,
    // when it reuses a record.
    for (auto& r : g_throttle.records) r.used = false;
}

// ---- fatal errors ----

void FatalError(const char* file, int line, const char* text) {
    // A stack buffer and a direct write take none of this file's locks, so this works even when
    // the calling thread already holds one.
    char buf[1024];
    size_t len =
        FormatBuf(buf, sizeof(buf), "%s\n%s\n%s:%d\n\nPress OK to exit\nPress Cancel to debug\n",
                  "Assertion failed", text, file, line);
    WriteToFd(STDERR_FILENO, buf, len);
    g_fatalErrorFlag.store(1);
    ::_exit(1);
}

void FatalErrorF(const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    FormatBufV(buf, sizeof(buf), format, ap);
    va_end(ap);
    FatalError(nullptr, 0, buf);
}

// ---- module name and diagnostic folder ----

namespace {
// The diagnostic folder a caller chose instead of the executable's (tests do), for the whole
// process.
struct FolderOverride {
    std::mutex lock;
    bool set = false;
    char16_t folder[kMaxPath] = {};
};
FolderOverride g_folder;
}  // namespace

bool GetModuleName(char16_t* out, size_t n) {
    char path[4096];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t len = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (len <= 0) {
        if (n) out[0] = 0;
        LogMessage(LOG_ERROR, "GetModuleName() failed %#x", static_cast<unsigned>(errno));
        return false;
    }
    path[len] = 0;
    Utf8ToWide(out, n, path);
    return true;
}

void GetDiagnosticFolder(char16_t* out, size_t n) {
    if (n == 0) return;
    {
        // The lock ends with this block, before GetModuleName can log: a sink that asks for the
        // folder would otherwise lock it twice.
        std::lock_guard<std::mutex> guard(g_folder.lock);
        if (g_folder.set) {
            StrCopyN(out, g_folder.folder, n);
            return;
        }
    }
    char16_t module[kMaxPath];
    if (!GetModuleName(module, kMaxPath)) {
        out[0] = 0;
        return;
    }
    // One past the last separator, so the slash stays: "/opt/app/run" gives 9 and leaves
    // "/opt/app/". With no separator the result is empty.
    size_t cut = 0;
    for (size_t i = 0; module[i]; ++i)
        if (module[i] == u'/' || module[i] == u'\\') cut = i + 1;
    module[cut] = 0;
    StrCopyN(out, module, n);
}

void SetDiagnosticFolder(const char16_t* folder) {
    std::lock_guard<std::mutex> guard(g_folder.lock);
    g_folder.set = folder != nullptr;
    if (folder) {
        // The limit of kMaxPath - 1 leaves at most 258 units, so the added slash and the
        // terminator still fit.
        size_t len = StrCopyN(g_folder.folder, folder, kMaxPath - 1);
        if (len && g_folder.folder[len - 1] != u'/' && g_folder.folder[len - 1] != u'\\') {
            g_folder.folder[len] = u'/';
            g_folder.folder[len + 1] = 0;
        }
    }
}

void DiagnosticPath(char16_t* out, size_t n, const char16_t* fileName) {
    // The folder is written first and its length read back from out, so n must be at least 1. A
    // long name is cut to fit.
    GetDiagnosticFolder(out, n);
    size_t len = StrLenW(out);
    if (len < n) StrCopyN(out + len, fileName, n - len);
}

// ---- file sink ----

namespace {

// The one file sink of the process: a sink is a plain function, so its files live here.
struct FileSinkState {
    std::mutex lock;
    char folder[kMaxPath * 3] = {};
    int fds[3] = {-1, -1, -1};
};
FileSinkState g_fileSink;

int FileSink(unsigned level, const char16_t* text) {
    static const char* const kNames[3] = {"Debug%02u%02u%02u.log", "Info%02u%02u%02u.log",
                                          "Error%02u%02u%02u.log"};
    // Levels above 2 share the error file.
    unsigned slot = level > 2 ? 2 : level;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char line[kLogMessageChars * 3 + 64];
    size_t len = FormatBuf(line, sizeof(line), "%02d:%02d:%02d %S\n", tm.tm_hour, tm.tm_min,
                           tm.tm_sec, text);
    std::lock_guard<std::mutex> guard(g_fileSink.lock);
    int& fd = g_fileSink.fds[slot];
    if (fd < 0) {
        char name[64];
        // tm_year counts from 1900 and tm_mon from 0: 2024 is 124, which gives 24, and January
        // becomes 1.
        FormatBuf(name, sizeof(name), kNames[slot], static_cast<unsigned>(tm.tm_year % 100),
                  static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
        char path[sizeof(g_fileSink.folder) + 64];
        FormatBuf(path, sizeof(path), "%s%s", g_fileSink.folder, name);
        fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // The lock is held, so the failure is returned and not logged; a log call would come back
        // into this sink. The descriptor stays -1 and the next message tries again.
        if (fd < 0) return 0;
    }
    WriteToFd(fd, line, len);
    return 1;
}

}  // namespace

void InstallLogFileSink(unsigned slot, const char16_t* folder) {
    {
        std::lock_guard<std::mutex> guard(g_fileSink.lock);
        // One byte less than the buffer, to leave room for the slash. Files already open stay
        // where they are; the new folder counts for those opened later.
        size_t len = WideToUtf8(g_fileSink.folder, sizeof(g_fileSink.folder) - 1, folder);
        if (len && g_fileSink.folder[len - 1] != '/') {
            g_fileSink.folder[len] = '/';
            g_fileSink.folder[len + 1] = 0;
        }
    }
    // Installed last, so no message reaches this slot's new sink before the folder is set.
    SetLogSink(slot, FileSink);
}

void CloseLogFileSink() {
    std::lock_guard<std::mutex> guard(g_fileSink.lock);
    for (int& fd : g_fileSink.fds) {
        if (fd >= 0) ::close(fd);
        // The sink stays in its slot. With -1 here, a later message opens its file again and
        // appends.
        fd = -1;
    }
}
