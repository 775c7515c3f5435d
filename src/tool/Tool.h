// quelmoth-tool's commands. Tool.cpp's table runs them by name and prints their usage from
// it: a command is added there and nowhere else.
#pragma once

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The tool prints the libraries' messages from the first log sink slot; a command that
// reports them in its own words gathers them in this one.
constexpr unsigned kCaptureSlot = 2;

// A command gets its own name in argv[0] and its arguments after it. It prints results on
// standard output and reasons on standard error, and returns one of the statuses above.
using ToolRun = int (*)(int argc, char** argv);

// The whole program: argv[1] names the command.
int RunTool(int argc, char** argv);
// Prints the problem, when there is one, and the usage on standard error; returns kExitUsage.
int ToolUsage(const char* problem);

// The commands of the table, each in the file of its kind.
int PackListCommand(int argc, char** argv);
int PackExtractCommand(int argc, char** argv);
int PackAddCommand(int argc, char** argv);
// "compress" or "decompress", by argv[0].
int CompressCommand(int argc, char** argv);
int PackCommand(int argc, char** argv);
int ScriptCheckCommand(int argc, char** argv);
int FxcCommand(int argc, char** argv);
int GlInfoCommand(int argc, char** argv);
int ImageInfoCommand(int argc, char** argv);
int ImageConvertCommand(int argc, char** argv);
int SceneImportCommand(int argc, char** argv);
int SceneInfoCommand(int argc, char** argv);
