// The example demo for the player's benchmarks: copied into a folder of its own with its
// generated picture, scene and music, and set up on the headless device.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/DemoPlayer.h"
#include "demo/Demo.h"
#include "runtime/Text.h"

// A copy of examples/moth under the temporary folder, named by `tag` and the process; empty
// when its files could not be made.
inline std::filesystem::path MakeExampleCopy(const char* tag) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / (std::string(tag) + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(fs::path(QM_EXAMPLES_DIR) / "moth", dir);
    std::string make = "cd '" + dir.string() + "' && ./make_picture.sh moth.png && ./make_music.sh music.ogg" +
                       " && python3 make_scene.py lantern.ds2";
    if (std::system((make + " >/dev/null 2>&1").c_str()) == 0) return dir;
    fs::remove_all(dir);
    return {};
}

// The demo of the copy's script.xml at width x height; offline on the virtual music clock, or
// played headless, or in a window (windowed: the display must answer). Null when it does not
// set up.
inline CDemo* OpenExample(const std::filesystem::path& dir, uint32_t width, uint32_t height, bool offline,
                          bool windowed = false) {
    std::u16string path = ToWide((dir / "script.xml").string());
    DemoSetup setup;
    setup.headless = !windowed;
    setup.offline = offline;
    setup.fullScreen = false;
    setup.packagePath = path.c_str();
    setup.width = width;
    setup.height = height;
    return static_cast<CDemo*>(CreatePlayedDemo(setup));
}
