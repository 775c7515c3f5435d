// The player's spine: the session of one run, whose main routine runs as the main context's
// start event, and the playback and quit handlers that drive the demo afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/DisplayModes.h"
#include "demo/IDemo.h"
#include "image/GrImage.h"

namespace Event {
struct EventRecord;
}
struct EventPointer;

// What the command line may decide instead of the settings window.
struct PlayerOptions {
    std::u16string demo;  // a package or a script.xml; empty: search "*.dat"
    uint32_t width = 0, height = 0;  // 0: the selected display mode
    int windowed = -1;               // -1: not given
    int vsync = -1;
    int antiAliasing = -1;  // index 0..2
    int aspect = -1;        // index 0..2
    bool headless = false;
    // The settings window asks for the choices above (on a display only).
    bool showSettings = true;
    // Playback starts after the three-second pause, unless a demo maker skips it.
    bool wait = true;
    // Live reload on save: -1 the default (on for a script.xml played in a window), 0 off,
    // 1 on (for a script.xml; never for packages or offline rendering).
    int watch = -1;
    // Playback and offline rendering start at demo time `from`. Offline rendering: pictures
    // into renderDir at fps, up to `to` (negative: the end of the demo).
    std::u16string renderDir;
    uint32_t fps = 30;
    float from = 0;
    float to = -1;
    // A render that starts past 0 first runs the frames before it unseen (pre-roll), so
    // effects with state look as they would in a run from 0.
    bool preroll = true;
    // A video export (renderDir ends in a video extension): the codec's quality ("" default,
    // a constant-rate factor, "lossless"), and no progress line when quiet.
    std::string quality;
    bool quiet = false;
};

// Creates the demo and runs its device set-up; null when that failed (the demo released).
using DemoFactory = IDemo* (*)(const DemoSetup& setup);

// Renders the demo offline as the options say; returns the process's exit code.
using OfflineRenderer = int (*)(IDemo* demo, const PlayerOptions& options);

// Whether playback has reached its end; without one the demo's own IsFinished decides.
using PlaybackEndTest = bool (*)(IDemo* demo);

// What the player shows over a demo playing in a window. It sees the keys and the pointer
// before the playback handler does and takes only what it uses, so the handler's own keys
// work as they always do; it follows every frame.
class IPlaybackOverlay {
public:
    virtual ~IPlaybackOverlay() = default;
    // True when the key was taken; modifiers are the MOD_* bits held with it.
    virtual bool KeyDown(uint32_t key, uint32_t modifiers) = 0;
    // Pointer moves, presses, double presses, releases and wheel steps (EVENT_POINTER_*).
    virtual void Pointer(uint32_t type, const EventPointer& pointer) = 0;
    // After the demo ran a frame.
    virtual void AfterFrame() = 0;
};

// Makes the overlay of a demo that plays in a window; never called for offline renders or
// headless play.
using OverlayFactory = IPlaybackOverlay* (*)(IDemo* demo);

// The five selections of the settings window: indexes into the mode list and the fixed
// anti-aliasing and aspect tables, and two flags.
struct SettingsChoices {
    uint32_t mode = 0;
    uint32_t antiAliasing = 0;
    uint32_t aspect = 0;
    int32_t windowed = 0;
    int32_t verticalSync = 0;
};
// What the settings window shows besides the choices.
struct SettingsWindowInput {
    const std::u16string& caption;  // the demo's name
    const GrImage* splash;          // 32-bit, or null
    const TArray<DisplayMode>* modes;
};
// Shows the settings window with the choices preset and runs it until a button is pressed or
// it is closed. Returns the choice (0 closed, 1 start, 2 leave) with the selections written
// back, or -1 when no window could be shown (said on standard error).
using SettingsWindowRunner = int (*)(const SettingsWindowInput& input, SettingsChoices& choices);

// Live reload of a demo played from loose files: the session starts it once the demo plays,
// polls it between frames on every tick, and F5 reloads everything by hand.
class ILiveReload {
public:
    virtual ~ILiveReload() = default;
    // Watching begins; false when it cannot (it has said why; F5 still works).
    virtual bool Start(IDemo* demo) = 0;
    // Reloads what was saved since the last call; returns at once when nothing was.
    virtual void Poll(IDemo* demo) = 0;
    virtual void ReloadAll(IDemo* demo) = 0;
    virtual void Stop() = 0;
};

// One run of the player: what the command line and the settings decided, the engine the
// program chose, the splash picture, the demo being played and the exit status.
class CPlayerSession {
public:
    void SetOptions(const PlayerOptions& options) { options_ = options; }
    void SetDemoFactory(DemoFactory factory) { factory_ = factory; }
    void SetOfflineRenderer(OfflineRenderer renderer) { offline_ = renderer; }
    void SetPlaybackEndTest(PlaybackEndTest test) { ended_ = test; }
    void SetSettingsWindow(SettingsWindowRunner runner) { settings_ = runner; }
    void SetOverlayFactory(OverlayFactory factory) { overlayFactory_ = factory; }
    // Null: no live reload.
    void SetLiveReload(ILiveReload* reload) { reload_ = reload; }
    bool IsLiveReloadOn() const { return reloading_; }

    // The main routine: installs the handlers, then finds the demo, reads its name and
    // splash, chooses the display and sets the demo up. Asks the framework to exit when it
    // cannot go on.
    void Run();
    // The playback handler's two events.
    void Tick(uint32_t elapsedMs);
    void KeyDown(uint32_t key, uint32_t modifiers = 0);
    void Pointer(uint32_t type, const EventPointer& pointer);
    // Releases the demo.
    void Quit();
    // Plays `demo` from the start of the countdown (tests), with the overlay given, if any
    // (the session owns it from here on).
    void Reset(IDemo* demo, int32_t countdownMs, IPlaybackOverlay* overlay = nullptr);

    IDemo* GetDemo() const { return demo_; }
    int GetExitCode() const { return exitCode_; }
    const GrImage* GetSplash() const { return splash_.get(); }

private:
    // The steps of the main routine; each false when the player cannot go on (it has said
    // why and asked to exit).
    bool FindDemo();
    bool CheckDemoFile();
    bool ReadNameAndSplash();
    bool ChooseDisplay(DemoSetup& setup);
    // Starts video on the named display, or sets headless when none is named.
    bool StartDisplay(bool& headless);
    bool SetUp(DemoSetup& setup);
    void StartLiveReload(const DemoSetup& setup);
    void Fail(const char* text);

    PlayerOptions options_;
    DemoFactory factory_ = nullptr;
    OfflineRenderer offline_ = nullptr;
    PlaybackEndTest ended_ = nullptr;
    SettingsWindowRunner settings_ = nullptr;
    OverlayFactory overlayFactory_ = nullptr;
    std::unique_ptr<IPlaybackOverlay> overlay_;
    ILiveReload* reload_ = nullptr;
    bool reloading_ = false;  // the demo is loose and may be reloaded (F5, and saves if watched)
    bool verticalSync_ = false;
    uint32_t startTick_ = 0;  // when the main routine began
    std::u16string demoPath_;
    std::u16string name_;
    GrImagePtr splash_;
    int choice_ = 0;  // 0 undecided, 1 start, 2 leave
    int32_t countdown_ = 3000;
    bool dropNextTick_ = false;  // the set-up has just ended
    IDemo* demo_ = nullptr;
    int exitCode_ = 0;
};

// The session the event handlers drive: the player runs one per process.
CPlayerSession& PlayerSession();

void SetPlayerOptions(const PlayerOptions& options);
void SetDemoFactory(DemoFactory factory);
void SetOfflineRenderer(OfflineRenderer renderer);
void SetPlaybackEndTest(PlaybackEndTest test);
void SetSettingsWindow(SettingsWindowRunner runner);
void SetOverlayFactory(OverlayFactory factory);
void SetLiveReload(ILiveReload* reload);

// The main routine (start event of the main context).
void PlayerMainRoutine();
// Tick (1), key-down (26) and pointer (29, 30, 32, 33, 34) events.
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

// Resets the session (tests).
void ResetPlayerState(IDemo* demo, int32_t countdownMs = 3000, IPlaybackOverlay* overlay = nullptr);
IDemo* CurrentDemo();
// The package's splash picture in a 32-bit format, once the main routine has read it.
const struct GrImage* SplashPicture();
