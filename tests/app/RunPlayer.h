// Runs the built player in a folder and collects its standard error, for the tests that
// drive the program as a user would.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

// Runs the player binary in `dir`, its command prefixed by env (variables for it); returns
// its exit code and standard error.
inline int RunPlayerIn(const std::filesystem::path& dir, const std::string& args, std::string* err,
                       const std::string& env = "") {
    std::string cmd = "cd '" + dir.string() + "' && " + env + " '" QM_PLAYER_EXE "' " + args +
                      " 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 512> buf;
    err->clear();
    while (std::fgets(buf.data(), buf.size(), p)) *err += buf.data();
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
