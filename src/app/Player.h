// The player's spine: the main routine that runs as the main context's start event, and the
// playback and quit handlers that drive the demo afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "demo/IDemo.h"

namespace Event {
struct EventRecord;
}

// What the command line may decide instead of the settings window.
struct PlayerOptions {
    std::u16string demo;  // a package or a script.xml; empty: search "*.dat"
    uint32_t width = 0, height = 0;  // 0: the selected display mode
    int windowed = -1;               // -1: not given
    int vsync = -1;
    int antiAliasing = -1;  // index 0..2
    int aspect = -1;        // index 0..2
    bool headless = false;
    // Offline rendering: pictures into renderDir at fps, demo time from `from` to `to`
    // (negative: the end of the demo).
    std::u16string renderDir;
    uint32_t fps = 30;
    float from = 0;
    float to = -1;
};

// Creates the demo and runs its device set-up; null when that failed (the demo released).
using DemoFactory = IDemo* (*)(const DemoSetup& setup);

// Renders the demo offline as the options say; returns the process's exit code.
using OfflineRenderer = int (*)(IDemo* demo, const PlayerOptions& options);

void SetPlayerOptions(const PlayerOptions& options);
void SetDemoFactory(DemoFactory factory);
void SetOfflineRenderer(OfflineRenderer renderer);

// The main routine (start event of the main context).
void PlayerMainRoutine();
// Tick (1) and key-down (26) events.
void PlaybackHandler(const Event::EventRecord& event, const void* payload);
// Quit (6): releases the current demo.
void QuitHandler(const Event::EventRecord& event, const void* payload);

// Exit status for the process: 0 normally, 1 when the player gave up with a message.
int PlayerExitCode();

// The first "*.dat" file of a folder in the order the directory search returns them.
std::u16string FindDemoPackage(const std::u16string& folder);
// The `name` attribute of the `config` element of a script document, cut to 127 characters.
std::u16string DemoNameFromScript(const void* bytes, size_t size);

// Fixed tables of the settings: anti-aliasing values and monitor aspect ratios by index.
extern const char16_t* const kAntiAliasLabels[3];
extern const char16_t* const kAspectLabels[3];
extern const float kMonitorAspects[3];

// Resets the process-wide state (tests).
void ResetPlayerState(IDemo* demo, int32_t countdownMs = 3000);
IDemo* CurrentDemo();
// The package's splash picture in a 32-bit format, once the main routine has read it.
const struct GrImage* SplashPicture();
