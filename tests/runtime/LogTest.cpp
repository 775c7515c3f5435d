/*
 * Exercises the logging functions through Capture, a sink that stores each message it is given.
 * The LogTest fixture puts it in slot 2 before a test and afterwards empties the slots and drops
 * the tick source, so that g_seen holds one test's messages. Capture answers 7, which lets a
 * return value tell a delivered message from one held back (1) or one that met no sink (0). Tests
 * of time limits move g_fakeTick by hand, while the file sink and the fatal errors are checked
 * through real files and child processes.
 */
#include "runtime/Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/ErrorCapture.h"
#include "runtime/Text.h"
#include "runtime/Time.h"

namespace {

std::mutex g_lock;
std::vector<std::pair<unsigned, std::u16string>> g_seen;

int Capture(unsigned level, const char16_t* text) {
    // Covers the append alone. The tests read and clear g_seen without the lock, so no other
    // thread may be logging at that point.
    std::lock_guard<std::mutex> g(g_lock);
    g_seen.emplace_back(level, text);
    return 7;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        SetLogSink(2, Capture);
    }
    void TearDown() override {
        for (unsigned i = 0; i < kLogSinkSlots; ++i) SetLogSink(i, nullptr);
        SetTickSource(nullptr);
    }
};

TEST_F(LogTest, DeliversToSinksInSlotOrder) {
    // Static storage lets the lambdas use it without a capture. It also outlives the test body,
    // hence the clear before use.
    static std::vector<int> order;
    order.clear();
    SetLogSink(0, [](unsigned, const char16_t*) {
        order.push_back(0);
        return 1;
    });
    SetLogSink(3, [](unsigned, const char16_t*) {
        order.push_back(3);
        return 3;
    });
    // Slots 0, 2 and 3 answer 1, 7 and 3, so a result of 3 shows that slot 3 ran last. In a narrow
    // format %S takes the UTF-16 argument; in the wide format below, %s does.
    EXPECT_EQ(LogMessage(LOG_ERROR, "value %d of %S", 5, u"w\u00e9"),
              3);  // result of the last sink
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].first, 2u);
    EXPECT_EQ(g_seen[0].second, u"value 5 of w\u00e9");
    EXPECT_EQ(order, (std::vector<int>{0, 3}));
    LogMessageW(LOG_DEBUG, u"%s=%u", u"k", 3u);
    EXPECT_EQ(g_seen[1].second, u"k=3");
}

TEST_F(LogTest, NoSinkMeansNoOutput) {
    SetLogSink(2, nullptr);
    EXPECT_EQ(LogMessage(LOG_INFO, "nothing"), 0);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(LogTest, LongMessageIsCutTo1023) {
    std::string big(2000, 'x');
    LogMessage(LOG_ERROR, "%s", big.c_str());
    std::u16string wbig(2000, u'y');
    LogMessageW(LOG_ERROR, u"%s", wbig.c_str());
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].second, std::u16string(1023, u'x'));
    EXPECT_EQ(g_seen[1].second, std::u16string(1023, u'y'));
}

// A capture in the last slot: the result of logging tells whether its sink is installed.
TEST_F(LogTest, ErrorCaptureKeepsTheErrorsOfItsLifetime) {
    LogMessage(LOG_ERROR, "before");
    {
        // Slot 3 runs after Capture in slot 2, so logging returns the capture's 0 inside this
        // scope and Capture's 7 once the destructor has run.
        ErrorCapture capture(3);
        EXPECT_EQ(capture.LastError("none"), "none");
        EXPECT_EQ(LogMessage(LOG_INFO, "not an error"), 0);
        LogMessage(LOG_ERROR, "first %d", 1);
        LogMessageW(LOG_ERROR, u"second \u00e9");
        EXPECT_EQ(capture.Errors(), (std::vector<std::u16string>{u"first 1", u"second \u00e9"}));
        EXPECT_EQ(capture.LastError("none"), "second \xc3\xa9");
    }
    EXPECT_EQ(LogMessage(LOG_ERROR, "after"), 7);
    EXPECT_TRUE(ErrorCapture(3).Errors().empty());
    EXPECT_EQ(g_seen.size(), 5u);  // the other sinks saw everything
}

// Milliseconds handed out by the tests' tick source. As a global it can be read by a lambda
// without captures, and it keeps its last value from one test to the next.
uint32_t g_fakeTick = 0;

TEST_F(LogTest, LogOnceSuppressesRepeatsFor10Seconds) {
    SetTickSource([] { return g_fakeTick; });
    LogOnceReset();
    // This is 4096 ms before the wrap, so adding 9999 gives 5903. Only an unsigned 32-bit
    // difference still yields 9999 elapsed.
    g_fakeTick = 0xFFFFF000;  // across the wrap-around
    EXPECT_EQ(LogOnce("a.cpp", 10, u"warn %d", 1), 7);
    g_fakeTick += 9999;
    EXPECT_EQ(LogOnce("a.cpp", 10, u"warn %d", 1), 1);  // dropped
    EXPECT_EQ(LogOnce("a.cpp", 11, u"warn %d", 1), 7);  // other line
    EXPECT_EQ(LogOnce("a.cpp", 10, u"warn %d", 2), 7);  // other text
    // The dropped call at 9999 ms must not restart the interval, so one more millisecond is
    // enough.
    g_fakeTick += 1;
    EXPECT_EQ(LogOnce("a.cpp", 10, u"warn %d", 1), 7);  // 10,000 ms later: delivered again
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0].first, 1u);
    // The text is not formatted twice: a percent sign from an argument survives.
    LogOnce("b.cpp", 1, u"%s", u"100%d");
    EXPECT_EQ(g_seen.back().second, u"100%d");
}

TEST_F(LogTest, LogThrottledSaysEachTextOnceThenCountsRepeatsOncePerSecond) {
    SetTickSource([] { return g_fakeTick; });
    LogThrottleReset();
    // 1024 ms before the wrap: the steps of 999 and 1 stay below it, and the next step of 1000
    // lands on 976.
    g_fakeTick = 0xFFFFFC00;  // across the wrap-around
    auto missing = [](const char* name) {
        return LogThrottled(LOG_ERROR, "No constant '%s' in '%S'", name, u"a.fx");
    };
    EXPECT_EQ(missing("time"), 7);   // said the first time
    EXPECT_EQ(missing("time"), 1);   // held back
    EXPECT_EQ(missing("color"), 7);  // another text is said at once
    // The level counts as part of the key: the same text was already said as an error, yet it is
    // delivered at once here.
    EXPECT_EQ(LogThrottled(LOG_INFO, "No constant '%s' in '%S'", "time", u"a.fx"), 7);
    g_fakeTick += 999;
    EXPECT_EQ(missing("time"), 1);
    LogThrottleFlush();  // not a second yet: nothing
    EXPECT_EQ(g_seen.size(), 3u);
    g_fakeTick += 1;
    // The count in the message covers the two calls held back so far, not this one.
    EXPECT_EQ(missing("time"), 7);  // a second on, with the copies held back
    EXPECT_EQ(missing("time"), 1);
    EXPECT_EQ(missing("time"), 1);
    g_fakeTick += 1000;
    LogThrottleFlush();  // the end of a frame says what waited a second
    // The flush restarted the second for this text, so the call is held back and becomes the
    // single copy that the forced flush reports. The second forced flush finds nothing left to
    // say.
    EXPECT_EQ(missing("time"), 1);
    LogThrottleFlush(true);  // the frames are over
    LogThrottleFlush(true);
    g_fakeTick += 1000;
    EXPECT_EQ(missing("color"), 7);  // nothing held back: said plainly again
    std::vector<std::pair<unsigned, std::u16string>> want = {
        {LOG_ERROR, u"No constant 'time' in 'a.fx'"},
        {LOG_ERROR, u"No constant 'color' in 'a.fx'"},
        {LOG_INFO, u"No constant 'time' in 'a.fx'"},
        {LOG_ERROR, u"No constant 'time' in 'a.fx' (repeated 2 times)"},
        {LOG_ERROR, u"No constant 'time' in 'a.fx' (repeated 2 times)"},
        {LOG_ERROR, u"No constant 'time' in 'a.fx' (repeated 1 times)"},
        {LOG_ERROR, u"No constant 'color' in 'a.fx'"},
    };
    EXPECT_EQ(g_seen, want);
}

// More distinct texts than the table keeps: each is still said, none is lost as a repeat.
TEST_F(LogTest, LogThrottledKeepsManyTextsApart) {
    SetTickSource([] { return g_fakeTick; });
    LogThrottleReset();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 100; ++i) LogThrottled(LOG_ERROR, "text %d", i);
    // The clock stands still, so the second round may be held back or said again, and only a lower
    // bound is checked. The first 100 entries must be the first round in order.
    EXPECT_GE(g_seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(g_seen[size_t(i)].second, u"text " + ToWide(std::to_string(i)));
}

TEST_F(LogTest, FileSinkWritesPerLevelFiles) {
    auto dir = std::filesystem::temp_directory_path() / ("qm_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::u16string wdir = ToWide(dir.string());
    InstallLogFileSink(1, wdir.c_str());
    LogMessage(LOG_ERROR, "disk on fire");
    LogMessage(LOG_DEBUG, "just saying");
    // Closes the files before they are read back and their folder is removed.
    CloseLogFileSink();
    SetLogSink(1, nullptr);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give Error240305.log.
    std::snprintf(name, sizeof(name), "Error%02d%02d%02d.log", tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday);
    std::ifstream err(dir / name);
    std::string line;
    ASSERT_TRUE(std::getline(err, line)) << name;
    EXPECT_NE(line.find("disk on fire"), std::string::npos);
    std::snprintf(name, sizeof(name), "Debug%02d%02d%02d.log", tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday);
    EXPECT_TRUE(std::filesystem::exists(dir / name));
    std::filesystem::remove_all(dir);
}

TEST(LogDeathTest, FatalErrorWritesTextAndExitsWithOne) {
    // This style runs the test binary anew for the child instead of only forking, so locks held by
    // other threads are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FatalError("mod.cpp", 42, "broken"), ::testing::ExitedWithCode(1),
                "Assertion failed\nbroken\nmod.cpp:42\n\nPress OK to exit\nPress Cancel to debug");
    // Without a file and line the place reads (null):0. The parentheses are escaped because the
    // expected text is a regular expression.
    EXPECT_EXIT(FatalErrorF("bad %d", 9), ::testing::ExitedWithCode(1), "bad 9\n\\(null\\):0\n");
}

// The pattern allows no letter h anywhere in the child's output. "handler ran" contains one and
// the normal fatal text does not, so a handler that ran would fail the match.
TEST(LogDeathTest, FatalErrorSkipsExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("handler ran", stderr); });
            FatalError("x.cpp", 1, "stop");
        },
        ::testing::ExitedWithCode(1), "^[^h]*stop[^h]*$");
}

TEST(Log, ModuleNameAndDiagnosticFolder) {
    char16_t module[kMaxPath];
    ASSERT_TRUE(GetModuleName(module, kMaxPath));
    EXPECT_NE(ToUtf8(module).find("test_runtime"), std::string::npos);
    char16_t folder[kMaxPath];
    GetDiagnosticFolder(folder, kMaxPath);
    std::u16string f(folder), m(module);
    EXPECT_EQ(m.substr(0, f.size()), f);
    EXPECT_EQ(f.back(), u'/');
}

}  // namespace
