// quelmoth-tool: the utilities demo makers use on their files, run by name from one table.
#include "tool/Tool.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// One line of the usage: the arguments after the command's name and what that form does. A
// description that needs more room goes on after '\n', under its first line.
struct ToolForm {
    const char* arguments;
    const char* description;
};

struct ToolCommand {
    const char* name;
    ToolForm forms[2];  // the second one unused (null) by most commands
    ToolRun run = nullptr;
    // False for commands that tell the reasons of a refusal themselves; otherwise the
    // libraries' messages carry the details and the tool prints them.
    bool showsLog = true;
};

// Every command, in the order the usage lists them.
const ToolCommand kCommands[] = {
    {.name = "pack",
     .forms = {{"SCRIPT.xml OUT.dat [--force] [--with-music]",
                "build a package from a demo held as loose files; a demo\n"
                "with errors (see script-check) is refused unless --force;\n"
                "--with-music stores the music file in the package too"}},
     .run = PackCommand},
    {.name = "pack-list",
     .forms = {{"FILE.dat", "list the package's streams with their sizes in bytes"}},
     .run = PackListCommand},
    {.name = "pack-extract",
     .forms = {{"FILE.dat DIR", "write every stream of the package into DIR as a file"}},
     .run = PackExtractCommand},
    {.name = "pack-add",
     .forms = {{"FILE.dat FILE...",
                "add files to the package, creating it when it is missing;\n"
                "a stream of the same name is replaced, the others are kept"}},
     .run = PackAddCommand},
    {.name = "compress",
     .forms = {{"IN OUT", "pack IN into the compressed form of scene files"}},
     .run = CompressCommand},
    {.name = "decompress",
     .forms = {{"IN OUT", "unpack IN from the compressed form of scene files"}},
     .run = CompressCommand},
    {.name = "fxc",
     .forms = {{"[-D NAME=VALUE]... IN.fx OUT",
                "compile an effect file into its compiled form; -D defines\n"
                "a macro, as the program that creates the effect would"},
               {"--check [-D NAME=VALUE]... IN.fx", "report the errors of an effect file"}},
     .run = FxcCommand,
     .showsLog = false},
    {.name = "gl-info",
     .forms = {{"", "what the headless OpenGL device offers, or why it cannot start"}},
     .run = GlInfoCommand,
     .showsLog = false},
    {.name = "script-check",
     .forms = {{"SCRIPT.xml [--save OUT.xml]",
                "load a demo as the player does, on a headless device, and\n"
                "list its resources, curves, effects, errors and warnings;\n"
                "fails on any error; --save writes the script back"}},
     .run = ScriptCheckCommand},
    {.name = "image-info",
     .forms = {{"FILE", "the picture's reader, pixel format, size, levels and kind"}},
     .run = ImageInfoCommand,
     .showsLog = false},
    {.name = "image-convert",
     .forms = {{"IN OUT", "write IN's first level as PNG, TGA, BMP or DDS (by OUT's\nextension)"}},
     .run = ImageConvertCommand,
     .showsLog = false},
    {.name = "scene-import",
     .forms = {{"IN OUT.ds2 [OPTION]...",
                "turn a glTF 2.0, FBX, OBJ or Collada file into a scene file:\n"
                "--effect FILE.fx  the materials' effect (default scene-lit.fx,\n"
                "                  written beside the scene when missing)\n"
                "--scale S         scale positions and distances by S\n"
                "--fps N           sample the animation N times a second\n"
                "--packed          write the compressed form\n"
                "--textures DIR    write texture files into DIR, beside the scene"}},
     .run = SceneImportCommand,
     .showsLog = false},
    {.name = "scene-info",
     .forms = {{"FILE.ds2",
                "the scene file's nodes, curves, meshes, materials and\n"
                "textures, or the damage that makes the player refuse it"}},
     .run = SceneInfoCommand,
     .showsLog = false},
};

// Descriptions start in this column, after at least two spaces; a longer synopsis takes a
// line of its own.
constexpr int kDescriptionColumn = 31;

void PrintForm(FILE* to, const char* name, const ToolForm& form) {
    std::string synopsis = std::string("  ") + name;
    if (*form.arguments) synopsis = synopsis + " " + form.arguments;
    const std::string indent(kDescriptionColumn, ' ');
    if (synopsis.size() + 2 > size_t(kDescriptionColumn))
        std::fprintf(to, "%s\n%s", synopsis.c_str(), indent.c_str());
    else
        std::fprintf(to, "%-*s", kDescriptionColumn, synopsis.c_str());
    for (const char* d = form.description; *d; ++d) {
        std::fputc(*d, to);
        if (*d == '\n') std::fputs(indent.c_str(), to);
    }
    std::fputc('\n', to);
}

void PrintUsage(FILE* to) {
    std::fputs("usage: quelmoth-tool COMMAND ARGUMENTS\n\ncommands:\n", to);
    for (const ToolCommand& c : kCommands)
        for (const ToolForm& form : c.forms)
            if (form.arguments) PrintForm(to, c.name, form);
    std::fputs("\nexit status: 0 success, 1 failure, 2 wrong usage\n", to);
}

// Messages of the libraries carry the details of a failure: show them all.
int PrintLog(unsigned level, const char16_t* text) {
    static const char* const kLevels[] = {"debug", "info", "error"};
    std::string narrow = ToUtf8(text);
    std::fprintf(stderr, "quelmoth-tool: [%s] %s\n", kLevels[level < 3 ? level : 2],
                 narrow.c_str());
    return 0;
}

}  // namespace

int ToolUsage(const char* problem) {
    if (problem) std::fprintf(stderr, "quelmoth-tool: %s\n\n", problem);
    PrintUsage(stderr);
    return kExitUsage;
}

int RunTool(int argc, char** argv) {
    SetLogSink(0, PrintLog);
    if (argc < 2) return ToolUsage(nullptr);
    std::string_view name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    for (const ToolCommand& c : kCommands) {
        if (name != c.name) continue;
        if (!c.showsLog) SetLogSink(0, nullptr);
        return c.run(argc - 1, argv + 1);
    }
    std::string problem = "unknown command '" + std::string(name) + "'";
    return ToolUsage(problem.c_str());
}
