// Diagnostic messages, delivered to up to four installed sinks, and the fatal-error routine.
// Nothing here allocates: buffers live on the caller's stack, so logging works while the
// heap is exhausted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum LogLevel : unsigned { LOG_DEBUG = 0, LOG_INFO = 1, LOG_ERROR = 2 };

constexpr size_t kLogMessageChars = 1024;
constexpr size_t kLogSinkSlots = 4;
constexpr size_t kMaxPath = 260;

// A sink receives every message at every level, on the calling thread; it must be safe to
// call from several threads at once.
using LogSink = int (*)(unsigned level, const char16_t* text);

// Slot 0..3; a null sink empties the slot. Fill the table before other threads start.
void SetLogSink(unsigned slot, LogSink sink);

int LogMessage(unsigned level, const char* format, ...);
int LogMessageW(unsigned level, const char16_t* format, ...);

// Delivers at level 1 unless the same file, line and text was delivered less than
// 10,000 ms ago; returns 1 when dropped, else the last sink's result.
int LogOnce(const char* file, int line, const char16_t* format, ...);
// Discards repeat records that are 10,000 ms old or older (called at the end of a frame).
void LogOnceExpire();
// Forgets every repeat record (tests).
void LogOnceReset();

// For messages that can come every frame: each distinct text (level and text) is delivered
// the first time; identical ones within a second of it are held back and counted. The next
// one after that second, or LogThrottleFlush, says the text again with
// " (repeated N times)", N the copies held back. The clock is GetTick, so a test's tick
// source drives it. Returns 1 when held back, else the last sink's result.
int LogThrottled(unsigned level, const char* format, ...);
// Says the held-back counts of texts last said a second ago or longer (called at the end of
// a frame); all: every held-back count at once (when the frames are over).
void LogThrottleFlush(bool all = false);
// Forgets every text and count (tests).
void LogThrottleReset();

// Writes the assertion text to standard error, sets the fatal-error flag and ends the
// process with exit code 1 at once, without exit handlers or static destructors.
[[noreturn]] void FatalError(const char* file, int line, const char* text);
[[noreturn]] void FatalErrorF(const char* format, ...);

#define QM_FATAL(text) FatalError(__FILE__, __LINE__, (text))

// Writes all bytes to a file descriptor, without the heap (usable while reporting a fault).
void WriteToFd(int fd, const char* p, size_t n);

// Set by the fatal-error and out-of-memory routines; the leak report is skipped when set.
extern std::atomic<int> g_fatalErrorFlag;

// Full path of the running executable; false (and logged) when it cannot be read.
bool GetModuleName(char16_t* out, size_t n);
// The executable's folder, with a trailing '/'; empty when the module name is unknown.
void GetDiagnosticFolder(char16_t* out, size_t n);
// Joins the diagnostic folder and a file name, bounded to n units.
void DiagnosticPath(char16_t* out, size_t n, const char16_t* fileName);
// Overrides the diagnostic folder (tests and tools); null restores the executable's folder.
void SetDiagnosticFolder(const char16_t* folder);

// A file sink writing "Debug%02u%02u%02u.log", "Info..." and "Error..." (year, month, day)
// into a folder, each file opened on the first message of its level, one UTF-8 line per
// message with the local time. InstallLogFileSink puts it into the given slot.
void InstallLogFileSink(unsigned slot, const char16_t* folder);
void CloseLogFileSink();
