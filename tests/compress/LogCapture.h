// Collects the messages logged while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Log.h"

namespace cmptest {

struct LoggedMessage {
    unsigned level;
    std::string text;
};

inline std::vector<LoggedMessage>& Logged() {
    static std::vector<LoggedMessage> messages;
    return messages;
}

inline int CaptureSink(unsigned level, const char16_t* text) {
    std::string narrow;
    for (; *text; ++text) narrow.push_back(*text < 128 ? char(*text) : '?');
    Logged().push_back({level, narrow});
    return 0;
}

class LogCaptureTest : public ::testing::Test {
protected:
    static constexpr unsigned kSlot = 3;
    void SetUp() override {
        Logged().clear();
        SetLogSink(kSlot, CaptureSink);
    }
    void TearDown() override { SetLogSink(kSlot, nullptr); }

    // True when exactly one message was logged since the last check, at the error level and
    // with the given text.
    static ::testing::AssertionResult LoggedOnce(const std::string& text) {
        auto messages = Logged();
        Logged().clear();
        if (messages.size() != 1)
            return ::testing::AssertionFailure() << messages.size() << " messages logged";
        if (messages[0].level != LOG_ERROR || messages[0].text != text)
            return ::testing::AssertionFailure()
                   << "level " << messages[0].level << " \"" << messages[0].text << "\"";
        return ::testing::AssertionSuccess();
    }
    static bool NothingLogged() { return Logged().empty(); }
};

}  // namespace cmptest
