// Runs the built quelmoth-tool as a user would.
#include <gtest/gtest.h>

#include "package/PackageTestUtil.h"
#include "scene/SceneBuilder.h"

using namespace pkgtest;

namespace {

// The tool's path and args are joined as they stand into one command line, so callers put every
// path through Quote. The result carries the exit code and the printed text, error messages
// included, which the tests below match against.
CommandResult Tool(const std::string& args) {
    return Run(std::string(QM_TOOL_PATH) + " " + args);
}

// A plain, case-sensitive substring search. Tests use it where only part of the output is fixed;
// where the wording matters as a whole they compare r.out with EXPECT_EQ instead.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What demo makers read: the table's commands in its order, each synopsis padded to the
// descriptions' column.
const std::string kUsage =
    "usage: quelmoth-tool COMMAND ARGUMENTS\n"
    "\n"
    "commands:\n"
    "  pack SCRIPT.xml OUT.dat [--force] [--with-music]\n"
    "                               build a package from a demo held as loose files; a demo\n"
    "                               with errors (see script-check) is refused unless --force;\n"
    "                               --with-music stores the music file in the package too\n"
    "  pack-list FILE.dat           list the package's streams with their sizes in bytes\n"
    "  pack-extract FILE.dat DIR    write every stream of the package into DIR as a file\n"
    "  pack-add FILE.dat FILE...    add files to the package, creating it when it is missing;\n"
    "                               a stream of the same name is replaced, the others are kept\n"
    "  compress IN OUT              pack IN into the compressed form of scene files\n"
    "  decompress IN OUT            unpack IN from the compressed form of scene files\n"
    "  fxc [-D NAME=VALUE]... IN.fx OUT\n"
    "                               compile an effect file into its compiled form; -D defines\n"
    "                               a macro, as the program that creates the effect would\n"
    "  fxc --check [-D NAME=VALUE]... IN.fx\n"
    "                               report the errors of an effect file\n"
    "  gl-info                      what the headless OpenGL device offers, or why it cannot "
    "start\n"
    "  script-check SCRIPT.xml [--save OUT.xml]\n"
    "                               load a demo as the player does, on a headless device, and\n"
    "                               list its resources, curves, effects, errors and warnings;\n"
    "                               fails on any error; --save writes the script back\n"
    "  image-info FILE              the picture's reader, pixel format, size, levels and kind\n"
    "  image-convert IN OUT         write IN's first level as PNG, TGA, BMP or DDS (by OUT's\n"
    "                               extension)\n"
    "  scene-import IN OUT.ds2 [OPTION]...\n"
    "                               turn a glTF 2.0, FBX, OBJ or Collada file into a scene file:\n"
    "                               --effect FILE.fx  the materials' effect (default scene-lit.fx,\n"
    "                                                 written beside the scene when missing)\n"
    "                               --scale S         scale positions and distances by S\n"
    "                               --fps N           sample the animation N times a second\n"
    "                               --packed          write the compressed form\n"
    "                               --textures DIR    write texture files into DIR, beside the scene\n"
    "  scene-info FILE.ds2          the scene file's nodes, curves, meshes, materials and\n"
    "                               textures, or the damage that makes the player refuse it\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 wrong usage\n";

// All three spellings must print the text exactly, spaces and line breaks included, and count as
// success. A change to a command's synopsis or description in the tool therefore needs the same
// change in kUsage.
TEST(Tool, HelpPrintsTheUsage) {
    for (const char* args : {"--help", "-h", "help"}) {
        CommandResult help = Tool(args);
        EXPECT_EQ(help.exitCode, 0) << args;
        EXPECT_EQ(help.out, kUsage) << args;
    }
}

// Every command is reached by its name: wrong usage shows the tool's usage or the command's own.
TEST(Tool, WrongUsageExitsWithTwoAndShowsUsage) {
    // Builds the output for errors the tool reports itself: the message after the tool's name, an
    // empty line, then the whole usage text. For "frobnicate" it gives "quelmoth-tool: unknown
    // command 'frobnicate'", the empty line and kUsage.
    auto problem = [](const char* text) { return "quelmoth-tool: " + std::string(text) + "\n\n" + kUsage; };
    // Two kinds of answer are expected. The cases wrapped in problem() get a message and the
    // tool's usage, while pack, fxc, gl-info, script-check and the image commands answer with
    // their own usage line. Empty args mean no command at all, which shows the usage without a
    // message. The misspelled "--forse" must be refused, not skipped, or a user would believe the
    // option had worked.
    const std::pair<const char*, std::string> cases[] = {
        {"", kUsage},
        {"frobnicate", problem("unknown command 'frobnicate'")},
        {"pack-list", problem("pack-list takes one package file")},
        {"pack-list a.dat b.dat", problem("pack-list takes one package file")},
        {"pack-extract a.dat", problem("pack-extract takes a package file and a folder")},
        {"pack-add a.dat", problem("pack-add takes a package file and at least one file")},
        {"compress in", problem("compress and decompress take an input and an output file")},
        {"decompress a b c", problem("compress and decompress take an input and an output file")},
        {"pack a", "usage: pack SCRIPT.xml OUT.dat [--force] [--with-music]\n"},
        {"pack a b --forse", "usage: pack SCRIPT.xml OUT.dat [--force] [--with-music]\n"},
        {"fxc", "usage: fxc [-D NAME=VALUE]... IN.fx OUT | fxc --check [-D NAME=VALUE]... IN.fx\n"},
        {"gl-info x", "usage: gl-info\n"},
        {"script-check", "usage: script-check SCRIPT.xml [--save OUT.xml]\n"},
        {"image-info", "usage: image-info FILE\n"},
        {"image-convert a", "usage: image-convert IN OUT (OUT ending in .png, .tga, .bmp or .dds)\n"},
    };
    for (const auto& [args, output] : cases) {
        CommandResult r = Tool(args);
        // 2 is kept apart from 1, so that a calling script can tell a wrongly written command from
        // one that ran and failed.
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_EQ(r.out, output) << args;
    }
}

// Runs pack-add twice on one package: the first call creates it with two streams, the second
// replaces one of them and adds a third. The stream nobody mentions in the second call has to
// survive with its bytes intact.
TEST(Tool, PackAddCreatesThenUpdatesKeepingOtherStreams) {
    TempDir dir;
    // The compound file format stores streams under 4096 bytes in a shared mini stream and larger
    // ones in sectors of their own. With 5000, 12, 30 and 9000 bytes both kinds occur, and the
    // replaced stream moves from the large kind to the small one, 5000 to 12.
    const Bytes a1 = Pattern(5000, 1), a2 = Pattern(12, 2), bang = Pattern(30, 3),
                added = Pattern(9000, 4);
    std::filesystem::create_directories(dir.Path() / "v2");
    WriteFile(dir / "a.txt", a1);
    WriteFile(dir / "x!y.png", bang);
    // This file has to replace a.txt, since stream names are compared without regard to case. It
    // lies in a folder of its own because on a file system that ignores case it would overwrite
    // a.txt on disk. The folder is not part of the stream name.
    WriteFile(dir / "v2/A.TXT", a2);
    WriteFile(dir / "added.bin", added);
    std::string pkg = dir / "demo.dat";

    CommandResult r =
        Tool("pack-add " + Quote(pkg) + " " + Quote(dir / "a.txt") + " " + Quote(dir / "x!y.png"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Tool("pack-list " + Quote(pkg));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "5000  a.txt")) << r.out;
    // Compound file names may not contain '!', so the stream is stored with '_' in its place.
    EXPECT_TRUE(Has(r.out, "30  x_y.png")) << r.out;
    // The total is the sum of the stream sizes, 5000 + 30, not the size of the package file, which
    // also holds sectors for its own bookkeeping.
    EXPECT_TRUE(Has(r.out, "2 streams, 5030 bytes")) << r.out;

    r = Tool("pack-add " + Quote(pkg) + " " + Quote(dir / "v2/A.TXT") + " " +
             Quote(dir / "added.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The result is read through OlefileList rather than pack-list, so contents are compared along
    // with names and the check does not lean on the tool's own listing.
    OleListing ole = OlefileList(pkg);
    ASSERT_TRUE(ole.ok) << ole.error;
    std::map<std::string, std::string> expected = {
        {"A.TXT", std::string(a2.begin(), a2.end())},
        {"x_y.png", std::string(bang.begin(), bang.end())},
        {"added.bin", std::string(added.begin(), added.end())},
    };
    // Comparing whole maps also catches what should be gone: a leftover "a.txt" next to "A.TXT"
    // would be an extra entry. The replaced stream takes the spelling of the new file.
    EXPECT_EQ(ole.entries, expected);
}

// pack-add is all or nothing. Each failing call is followed by a byte-for-byte comparison with the
// package as it was, so even a rewrite that keeps the same streams but lays them out differently
// would fail here.
TEST(Tool, FailedPackAddLeavesTheFileAsItWas) {
    TempDir dir;
    std::string pkg = dir / "demo.dat";
    WriteFile(dir / "a.txt", ToBytes("a"));
    WriteFile(dir / std::string(32, 'L'), ToBytes("long"));
    ASSERT_EQ(Tool("pack-add " + Quote(pkg) + " " + Quote(dir / "a.txt")).exitCode, 0);
    const Bytes before = ReadFile(pkg);

    const std::string missing = dir / "missing.png";
    // The missing file comes first and a readable one second: one bad path fails the whole
    // command, and the good file is not added on its own.
    CommandResult r =
        Tool("pack-add " + Quote(pkg) + " " + Quote(missing) + " " + Quote(dir / "a.txt"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "'" + missing + "'")) << r.out;
    EXPECT_TRUE(Has(r.out, "was not changed")) << r.out;
    EXPECT_EQ(ReadFile(pkg), before);

    // A compound file entry has room for 32 UTF-16 units, one of them the closing null, which
    // leaves 31 for the name. The name of 32 letters is the shortest that must be refused.
    r = Tool("pack-add " + Quote(pkg) + " " + Quote(dir / std::string(32, 'L')));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "longer than 31 characters")) << r.out;
    EXPECT_EQ(ReadFile(pkg), before);

    // A file that is not a package is never overwritten.
    std::string text = dir / "notes.dat";
    WriteFile(text, ToBytes("my notes"));
    r = Tool("pack-add " + Quote(text) + " " + Quote(dir / "a.txt"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "'" + text + "'")) << r.out;
    EXPECT_EQ(ReadFile(text), ToBytes("my notes"));
}

// A compound file from elsewhere (an .xls with its macros) holds storages, which a package
// cannot keep: pack-add says so instead of calling the entry damaged.
TEST(Tool, PackAddNamesAStorageItCannotKeep) {
    TempDir dir;
    std::string pkg = dir / "sheet.dat";
    std::string out;
    // The third field set to true makes the second entry a storage instead of a stream. If the
    // package cannot be written, out holds the text that the assertion prints.
    ASSERT_TRUE(WriteForeignPackage(
        pkg, {{"Workbook", ToBytes("cells")}, {"_VBA_PROJECT_CUR", ToBytes("vba"), true}}, &out))
        << out;
    WriteFile(dir / "a.txt", ToBytes("a"));
    const Bytes before = ReadFile(pkg);
    CommandResult r = Tool("pack-add " + Quote(pkg) + " " + Quote(dir / "a.txt"));
    EXPECT_EQ(r.exitCode, 1);
    // The whole output is compared: one line with the reason, naming both the file and the
    // storage, then one line saying that the package is unchanged. Any further message would fail
    // the test.
    EXPECT_EQ(r.out, "quelmoth-tool: pack-add: '" + pkg +
                         "': holds the storage '_VBA_PROJECT_CUR', which cannot be kept: "
                         "packages hold only streams\n"
                         "quelmoth-tool: pack-add: '" + pkg + "' was not changed\n");
    EXPECT_EQ(ReadFile(pkg), before);
}

TEST(Tool, ReadingCommandsNameTheFileThatIsNotAPackage) {
    TempDir dir;
    std::string text = dir / "notes.dat";
    WriteFile(text, ToBytes("my notes"));
    // The list mixes a file of the wrong kind with one that does not exist, and both must give the
    // same phrase. All three elements are std::string, so the list's type can be deduced, and the
    // list lives until the loop ends, which keeps the args reference valid.
    for (const std::string& args :
         {"pack-list " + Quote(text), "pack-extract " + Quote(text) + " " + Quote(dir / "out"),
          "pack-list " + Quote(dir / "absent.dat")}) {
        CommandResult r = Tool(args);
        EXPECT_EQ(r.exitCode, 1) << args;
        EXPECT_TRUE(Has(r.out, "cannot open it as a package")) << r.out;
    }
    // For a file that exists, the message must also give its path and the cause, here the missing
    // signature that opens every compound file.
    CommandResult r = Tool("pack-list " + Quote(text));
    EXPECT_TRUE(Has(r.out, "'" + text + "'")) << r.out;
    EXPECT_TRUE(Has(r.out, "No OLE2 signature")) << r.out;
}

TEST(Tool, PackExtractWritesEveryStream) {
    TempDir dir;
    std::string pkg = dir / "demo.dat";
    // The names and sizes cover the edges: a stream of 70000 bytes that spans many sectors, a name
    // with a non-ASCII letter given as its UTF-8 bytes, and a stream of no bytes. The escape \x84
    // ends before 'p', as 'p' is not a hexadecimal digit.
    const std::vector<ForeignEntry> entries = {
        {"script.xml", ToBytes("<demo/>")},
        {"big.bin", Pattern(70000, 1)},
        {"\xc3\x84pfel.txt", Pattern(3, 2)},
        {"empty", {}},
    };
    std::string out;
    ASSERT_TRUE(WriteForeignPackage(pkg, entries, &out)) << out;
    CommandResult r = Tool("pack-extract " + Quote(pkg) + " " + Quote(dir / "out"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (auto& e : entries) EXPECT_EQ(ReadFile(dir / ("out/" + e.name)), e.bytes) << e.name;
    // The loop above compares contents only for the names it knows. Counting the regular files
    // adds that the empty stream became a file too and that nothing else was written: four
    // entries, four files.
    size_t files = 0;
    for (auto& f : std::filesystem::directory_iterator(dir.Path() / "out"))
        files += f.is_regular_file();
    EXPECT_EQ(files, entries.size());
}

// Names come from the file: none of them may lead out of the target folder.
TEST(Tool, PackExtractNeverWritesOutsideTheFolder) {
    // Refused names do not stop the extraction. The tool reports them and exits with 1, yet still
    // writes the one harmless stream, ok.txt.
    TempDir dir;
    std::string pkg = dir / "evil.dat";
    const std::string absolute = "/qm-extract-escape-probe";
    // A file left by an earlier run would make the last check fail wrongly, so the path is cleared
    // before the test and again at its end. Removing a file that does not exist is not an error.
    std::filesystem::remove(absolute);
    // The list holds parent and current folder names, an absolute path, a backslash path and a
    // drive prefix. The last two are ordinary file names on POSIX systems but lead elsewhere on
    // Windows; the count below demands that they are refused on every platform.
    const std::vector<ForeignEntry> entries = {
        {"../escape.txt", ToBytes("1")}, {"..", ToBytes("2")},          {".", ToBytes("3")},
        {absolute, ToBytes("4")},        {"..\\win.txt", ToBytes("5")}, {"c:x.txt", ToBytes("6")},
        {"ok.txt", ToBytes("ok")},
    };
    std::string out;
    ASSERT_TRUE(WriteForeignPackage(pkg, entries, &out)) << out;
    // The target is one level deeper than usual, inner/out, so that "../escape.txt" would land in
    // inner. There the recursive count finds it, and it would still lie within the temporary
    // folder.
    std::filesystem::create_directories(dir.Path() / "inner");
    CommandResult r = Tool("pack-extract " + Quote(pkg) + " " + Quote(dir / "inner/out"));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "refused the stream name '../escape.txt'")) << r.out;
    EXPECT_TRUE(Has(r.out, "refused the stream name '" + absolute + "'")) << r.out;

    EXPECT_EQ(ReadFile(dir / "inner/out/ok.txt"), ToBytes("ok"));
    size_t inside = 0;
    for (auto& f : std::filesystem::recursive_directory_iterator(dir.Path() / "inner"))
        inside += f.is_regular_file();
    // The one file is ok.txt. A refused name written under some altered spelling would raise the
    // count as well.
    EXPECT_EQ(inside, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "inner/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(absolute));
    std::filesystem::remove(absolute);
}

TEST(Tool, CompressAndDecompressRoundTrip) {
    TempDir dir;
    Bytes text;
    // The node numbers repeat after 37 lines, so the text has plenty of repetition and the packed
    // form can be required to be smaller. Lines have 29 bytes with a one-digit number and 30 with
    // two: 542 * 29 + 1458 * 30 = 59458 bytes.
    for (int i = 0; i < 2000; ++i) {
        std::string line = "node " + std::to_string(i % 37) + " position 0.5 1.5 2.5\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    WriteFile(dir / "scene.ds2", text);
    CommandResult r = Tool("compress " + Quote(dir / "scene.ds2") + " " + Quote(dir / "packed"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Bytes packed = ReadFile(dir / "packed");
    // The four bytes of the size are indexed below, so a shorter result has to end the test here.
    ASSERT_GE(packed.size(), 4u);
    EXPECT_LT(packed.size(), text.size());
    // The packed form starts with the unpacked size, lowest byte first. 59458 is 0xE842, so the
    // bytes are 42 E8 00 00. The last byte is cast before the shift because it would otherwise be
    // promoted to int, where a value from 128 up reaches the sign bit.
    uint32_t size =
        packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<uint32_t>(packed[3]) << 24;
    EXPECT_EQ(size, text.size());

    r = Tool("decompress " + Quote(dir / "packed") + " " + Quote(dir / "unpacked"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "unpacked"), text);

    // Two bytes cannot even hold the four-byte size, so decompress has to fail, name its input and
    // leave no output file behind.
    WriteFile(dir / "short", ToBytes("ab"));
    r = Tool("decompress " + Quote(dir / "short") + " " + Quote(dir / "x"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "'" + (dir / "short") + "'")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));

    r = Tool("compress " + Quote(dir / "absent") + " " + Quote(dir / "x"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "'" + (dir / "absent") + "'")) << r.out;
}

TEST(Tool, ImageInfoAndConvert) {
    TempDir dir;
    // A 2x1 top-down 24-bit TGA: a red and a green pixel (stored blue, green, red).
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20, 0, 0, 255, 0, 255, 0};
    WriteFile(dir / "two.tga", tga);
    CommandResult r = Tool("image-info " + Quote(dir / "two.tga"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "reader: TGA")) << r.out;
    EXPECT_TRUE(Has(r.out, "size: 2x1")) << r.out;

    // The output format follows from the extension alone. Reading the result back with image-info
    // shows that the picture was written in a form the tool can load and kept its size.
    r = Tool("image-convert " + Quote(dir / "two.tga") + " " + Quote(dir / "two.png"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Tool("image-info " + Quote(dir / "two.png"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "size: 2x1")) << r.out;

    // The extension does not make a picture: the contents must decode, and the message has to name
    // the file that did not.
    WriteFile(dir / "notes.tga", ToBytes("not a picture"));
    r = Tool("image-info " + Quote(dir / "notes.tga"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "notes.tga")) << r.out;
}

TEST(Tool, FxcCompilesAndChecksEffectFiles) {
    TempDir dir;
    // The effect comes from the test data folder, while everything written goes into the temporary
    // one, so the sources stay untouched.
    std::string fx = std::string(QM_TESTDATA_DIR) + "/fx/bloom.fx";
    CommandResult r = Tool("fxc " + Quote(fx) + " " + Quote(dir / "bloom.qfx"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Bytes blob = ReadFile(dir / "bloom.qfx");
    ASSERT_GE(blob.size(), 4u);
    // A compiled effect opens with the tag "QMFX". The size check before it keeps begin() + 4
    // within the data.
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "QMFX");
    EXPECT_EQ(Tool("fxc --check " + Quote(fx)).exitCode, 0);

    // The source has two faults, a missing semicolon after "return 1" and a state name that does
    // not exist. --check takes no output path and must answer with exit status 1, the failure of a
    // well-formed command.
    WriteFile(dir / "broken.fx", ToBytes("float4 f() : COLOR { return 1 }\ntechnique t { pass p { Bogus = 1; } }\n"));
    r = Tool("fxc --check " + Quote(dir / "broken.fx"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "broken.fx(")) << r.out;  // names the file and the line
    EXPECT_EQ(Tool("fxc").exitCode, 2);
}

// The states, semantics and outputs of real Direct3D 9 files check clean; a bad value of
// one of them names the file and its line.
TEST(Tool, FxcCheckTakesFogSrgbAndParameterStates) {
    TempDir dir;
    const std::string shaders =
        "float blend = 1;\nfloat4 Shadow;\nfloat4 shade : register(c2);\n"
        "void vs(inout float4 p : POSITION, out float s : PSIZE, out float f : FOG,\n"
        "        out float2 uv : TEXCOORD0_centroid) { s = 1; f = 1; uv = p.xy; }\n"
        "float4 ps(float2 uv : TEXCOORD0_centroid) : COLOR { return shade + uv.x; }\n";
    // This text ends the pass and the technique, so the sources below open both braces and leave
    // them open. Both files share it and the shaders, which leaves the states as the only
    // difference between good.fx and bad.fx.
    const std::string pass =
        " VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
    // States take constants by name or number here, and also parameters in angle brackets, such as
    // <blend>, a float used for states that are switches.
    WriteFile(dir / "good.fx",
              ToBytes(shaders +
                      "technique t { pass p { FogEnable = TRUE; FogColor = 0xFF808080; "
                      "FogTableMode = NONE; FogVertexMode = LINEAR; RangeFogEnable = FALSE; "
                      "SRGBWriteEnable = <blend>; AlphaBlendEnable = <blend>; "
                      "PixelShaderConstant1[2] = <Shadow>;" +
                      pass));
    CommandResult r = Tool("fxc --check " + Quote(dir / "good.fx"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    WriteFile(dir / "bad.fx", ToBytes(shaders + "technique t { pass p {\nFogTableMode = ON;" + pass));
    r = Tool("fxc --check " + Quote(dir / "bad.fx"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "bad.fx(8): bad value 'ON' for state 'FogTableMode'")) << r.out;
}

TEST(Tool, PackBuildsAPackageFromLooseFiles) {
    TempDir dir;
    std::filesystem::create_directories(dir / "demo/tex");
    WriteFile(dir / "demo/tex/wall.png", ToBytes("not really a picture"));
    // The script names its file with a backslash, as on Windows, and pack must still find
    // demo/tex/wall.png. The stream is then called wall.png, without the folder. As a "data"
    // resource its bytes are stored unchanged, so they need not be a real picture.
    WriteFile(dir / "demo/script.xml",
              ToBytes("<script><config name=\"Packed\"/><resources>"
                      "<resource type=\"data\" file=\"tex\\wall.png\"/></resources>"
                      "<timeline><effect id=\"0\" type=\"colorClear\" length=\"2\"/></timeline></script>"));
    CommandResult r = Tool("pack " + Quote(dir / "demo/script.xml") + " " + Quote(dir / "demo.dat"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Tool("pack-list " + Quote(dir / "demo.dat"));
    EXPECT_TRUE(Has(r.out, "wall.png")) << r.out;
    EXPECT_TRUE(Has(r.out, "script.xml")) << r.out;
    r = Tool("pack-extract " + Quote(dir / "demo.dat") + " " + Quote(dir / "out"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Bytes script = ReadFile(dir / "out/script.xml");
    std::string text(script.begin(), script.end());
    // The packaged script is checked for its config name and its effect, not byte for byte, so its
    // layout may differ from the loose file.
    EXPECT_TRUE(Has(text, "name=\"Packed\"")) << text;
    EXPECT_TRUE(Has(text, "type=\"colorClear\"")) << text;
    EXPECT_EQ(ReadFile(dir / "out/wall.png"), ToBytes("not really a picture"));
    // A script that does not exist is a failure of the work, not of the usage, hence 1 and not 2.
    EXPECT_EQ(Tool("pack " + Quote(dir / "missing.xml") + " " + Quote(dir / "x.dat")).exitCode, 1);
}

// Checking and packing load the demo on the headless device: without one they check nothing
// and say so. An EGL vendor list that names no driver stops the device from starting.
TEST(Tool, ScriptCheckAndPackSayWhenNoDeviceStarts) {
    TempDir dir;
    WriteFile(dir / "demo.xml", ToBytes("<script><config name=\"Moth\"/></script>"));
    // A shell assignment placed before a command sets the variable for that command only, so later
    // tests still get their device. It has to come before the tool's path, which is why this test
    // calls Run directly instead of Tool.
    const std::string noDevice = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl.json ";
    for (const std::string command : {"script-check", "pack"}) {
        std::string args = command + " " + Quote(dir / "demo.xml");
        if (command == "pack") args += " " + Quote(dir / "demo.dat");
        CommandResult r = pkgtest::Run(noDevice + QM_TOOL_PATH + " " + args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(Has(r.out, command + ": cannot check " + (dir / "demo.xml") +
                                   ": the headless graphics device does not start: "))
            << r.out;
    }
    // When pack cannot check the demo it must not leave a package behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "demo.dat"));
}

// Packing runs the demo's scripts as playing does: the script effect keeps its resource
// slots and parameters in the packaged document, and the material goes in compiled.
TEST(Tool, PackKeepsScriptEffectsAndCompilesMaterials) {
    TempDir dir;
    std::filesystem::create_directories(dir / "demo");
    // The effect type "spot" exists only once this script has run, so pack must execute it to
    // understand the timeline. The slot "other" is declared but left unset in the document, which
    // must not count as an error.
    WriteFile(dir / "demo/fx.py",
              ToBytes("import demo\n"
                      "class Spot:\n"
                      "    def create(self):\n"
                      "        demo.addResource(self, 'look', 'material')\n"
                      "        demo.addResource(self, 'other', 'material')\n"
                      "        demo.addFloatParam(self, 'size', 0.5, 0, 1)\n"
                      "    def setResource(self, name):\n"
                      "        pass\n"
                      "    def render(self, time, elapsed):\n"
                      "        pass\n"
                      "demo.registerEffect(Spot, 'spot')\n"));
    WriteFile(dir / "demo/look.fx",
              ToBytes("float4 tint;\nfloat4 ps() : COLOR { return tint; }\n"
                      "technique t { pass { PixelShader = compile ps_2_0 ps(); } }\n"));
    // Resources are referred to by their position, from 0: fx.py is 0 and look.fx is 1, hence
    // id="1" for the slot "look". The value 0.25 differs from the 0.5 given in addFloatParam, so a
    // parameter lost and filled in again from there would show.
    WriteFile(dir / "demo/script.xml",
              ToBytes("<script><resources>"
                      "<resource type=\"script\" file=\"fx.py\"/>"
                      "<resource type=\"material\" file=\"look.fx\"/></resources>"
                      "<timeline><effect id=\"0\" type=\"spot\" length=\"2\">"
                      "<resource name=\"look\" id=\"1\"/><param name=\"size\" value=\"0.25\"/>"
                      "</effect></timeline></script>"));
    CommandResult r = Tool("pack " + Quote(dir / "demo/script.xml") + " " + Quote(dir / "demo.dat"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Tool("pack-extract " + Quote(dir / "demo.dat") + " " + Quote(dir / "out"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Bytes script = ReadFile(dir / "out/script.xml");
    std::string text(script.begin(), script.end());
    EXPECT_TRUE(Has(text, "<resource name=\"look\" id=\"1\"/>")) << text;
    EXPECT_TRUE(Has(text, "<param name=\"size\" value=\"0.25\"/>")) << text;
    Bytes material = ReadFile(dir / "out/look.fx");
    ASSERT_GE(material.size(), 4u);
    // The stream keeps the name look.fx, so references to it still hold, but its contents are now
    // the compiled form with the "QMFX" tag instead of source text.
    EXPECT_EQ(std::string(material.begin(), material.begin() + 4), "QMFX");
}

// A scene goes into the package with the textures and effects its file names, found beside
// it; the player then finds them by their stream names.
TEST(Tool, PackTakesScenesWithTheFilesTheyName) {
    TempDir dir;
    std::filesystem::create_directories(dir / "demo/scenes/maps");
    std::filesystem::create_directories(dir / "demo/scenes/fx");
    SceneBuilder scene;
    // The names are relative to the scene's own folder, demo/scenes, not to the script's. The {0}
    // in the material is the index of this first texture.
    std::vector<size_t> textures = {scene.Texture("maps/road.png")};
    std::vector<size_t> materials = {scene.Material("Road", "fx/road.fx", {0})};
    size_t root = scene.Node(7, "root");
    // Finish ties the parts together and completes scene.bytes, so it has to come before the bytes
    // are written to city.ds2.
    scene.Finish({}, textures, materials, root);
    WriteFile(dir / "demo/scenes/city.ds2", scene.bytes);
    WriteFile(dir / "demo/scenes/maps/road.png", ToBytes("road picture"));
    WriteFile(dir / "demo/scenes/fx/road.fx",
              ToBytes("float4 tint;\nfloat4 ps() : COLOR { return tint; }\n"
                      "technique t { pass { PixelShader = compile ps_2_0 ps(); } }\n"));
    // The script lists the scene alone. That road.png and road.fx turn up in the package can only
    // come from pack reading the names inside the scene file.
    WriteFile(dir / "demo/script.xml",
              ToBytes("<script><resources><resource type=\"scene\" file=\"scenes\\city.ds2\"/>"
                      "</resources><timeline/></script>"));
    CommandResult r = Tool("pack " + Quote(dir / "demo/script.xml") + " " + Quote(dir / "demo.dat"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Tool("pack-extract " + Quote(dir / "demo.dat") + " " + Quote(dir / "out"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The scene is stored unchanged and so still says "maps/road.png" and "fx/road.fx", while the
    // streams are called road.png and road.fx. Whoever loads the scene from a package has to drop
    // the folders to find them.
    EXPECT_EQ(ReadFile(dir / "out/city.ds2"), scene.bytes);
    EXPECT_EQ(ReadFile(dir / "out/road.png"), ToBytes("road picture"));
    Bytes material = ReadFile(dir / "out/road.fx");
    ASSERT_GE(material.size(), 4u);
    EXPECT_EQ(std::string(material.begin(), material.begin() + 4), "QMFX");
}

}  // namespace
