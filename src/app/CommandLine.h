// The player's command line. Options stand for the settings window's choices; without any,
// the player behaves as it would by itself.
#pragma once

#include <string>

#include "app/Player.h"

struct CommandLine {
    PlayerOptions options;
    std::string recordFile;
    std::string replayFile;
    int logLevel = -1;  // -1: default (errors when standard error is a terminal)
    bool help = false;
    std::string error;  // set when the line cannot be understood
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
extern const char* const kPlayerUsage;
