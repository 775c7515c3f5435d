// Runs one of quelmoth-tool's commands inside the test, with what it prints captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/Tool.h"

struct CommandOutput {
    int code;
    std::string out, err;
};

// args[0] is the command's name, as the tool hands it over.
inline CommandOutput RunCommand(ToolRun command, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = command(int(argv.size()), argv.data());
    CommandOutput r{code, testing::internal::GetCapturedStdout(),
                    testing::internal::GetCapturedStderr()};
    return r;
}
