#include "app/Player.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/DisplayModes.h"
#include "exec/Event.h"
#include "files/Path.h"
#include "image/GrImage.h"
#include "package/Package.h"
#include "platform/Input.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "runtime/Time.h"
#include "xml/Xml.h"

const char16_t* const kAntiAliasLabels[3] = {u"1X", u"2X", u"4X"};
const char16_t* const kAspectLabels[3] = {u"4:3", u"16:10", u"16:9"};
const float kMonitorAspects[3] = {4.0f / 3.0f, 1.6f, 16.0f / 9.0f};

namespace {

constexpr size_t kMaxDemoName = 127;
constexpr uint32_t kKeyReloadAll = KEY_F1 + 4;  // F5

bool EndsWithNoCase(const std::u16string& s, const char16_t* tail) {
    size_t n = StrLenW(tail);
    return s.size() >= n && StrCmpNI(s.c_str() + s.size() - n, tail, n) == 0;
}

}  // namespace

CPlayerSession& PlayerSession() {
    static CPlayerSession session;
    return session;
}

void SetPlayerOptions(const PlayerOptions& options) { PlayerSession().SetOptions(options); }
void SetDemoFactory(DemoFactory factory) { PlayerSession().SetDemoFactory(factory); }
void SetOfflineRenderer(OfflineRenderer renderer) { PlayerSession().SetOfflineRenderer(renderer); }
void SetPlaybackEndTest(PlaybackEndTest test) { PlayerSession().SetPlaybackEndTest(test); }
void SetSettingsWindow(SettingsWindowRunner runner) { PlayerSession().SetSettingsWindow(runner); }
void SetOverlayFactory(OverlayFactory factory) { PlayerSession().SetOverlayFactory(factory); }
void SetLiveReload(ILiveReload* reload) { PlayerSession().SetLiveReload(reload); }
int PlayerExitCode() { return PlayerSession().GetExitCode(); }
IDemo* CurrentDemo() { return PlayerSession().GetDemo(); }
const GrImage* SplashPicture() { return PlayerSession().GetSplash(); }
void ResetPlayerState(IDemo* demo, int32_t countdownMs, IPlaybackOverlay* overlay) {
    PlayerSession().Reset(demo, countdownMs, overlay);
}

void CPlayerSession::Reset(IDemo* demo, int32_t countdownMs, IPlaybackOverlay* overlay) {
    overlay_.reset(overlay);
    demo_ = demo;
    countdown_ = countdownMs;
    dropNextTick_ = false;
    choice_ = 0;
    exitCode_ = 0;
    reloading_ = false;
}

// Without a terminal the player is usually started from a launcher: messages go to the
// standard error stream all the same, and the exit code tells scripts what happened.
void CPlayerSession::Fail(const char* text) {
    std::fprintf(stderr, "quelmoth-player: %s\n", text);
    exitCode_ = 1;
    RequestExit();
}

std::u16string FindDemoPackage(const std::u16string& folder) {
    TArray<FindEntry> found;
    char16_t pattern[kMaxPath];
    if (!PathJoin(pattern, kMaxPath, folder.c_str(), u"*.dat")) return {};
    PathFindFiles(found, pattern, FIND_FILES);
    if (found.Empty()) return {};
    // The first match as the search returns it; the others are never opened.
    char16_t path[kMaxPath];
    StrCopyN(path, found[0].path, kMaxPath);
    return path;
}

std::u16string DemoNameFromScript(const void* bytes, size_t size) {
    XmlNodePtr root(ParseXmlBuffer(bytes, size));
    if (!root) return {};
    std::u16string name;
    if (IXmlNode* config = root->FindChild(u"config")) name = config->GetAttribute(u"name", u"");
    if (name.size() > kMaxDemoName) name.resize(kMaxDemoName);
    return name;
}

void PlayerMainRoutine() {
    PlayerSession().Run();
}

void CPlayerSession::Run() {
    startTick_ = GetSystemTick();
    Event::EventContext* context = CurrentEventContext();
    RegisterHandler(context, EVENT_QUIT, QuitHandler);
    RegisterHandler(context, EVENT_TICK, PlaybackHandler);
    RegisterHandler(context, EVENT_KEY_DOWN, PlaybackHandler);
    RegisterHandler(context, EVENT_POINTER_MOVE, PlaybackHandler);
    RegisterHandler(context, EVENT_POINTER_DOWN, PlaybackHandler);
    RegisterHandler(context, EVENT_POINTER_UP, PlaybackHandler);
    RegisterHandler(context, EVENT_POINTER_WHEEL, PlaybackHandler);
    RegisterHandler(context, EVENT_POINTER_DOUBLE, PlaybackHandler);
    if (!FindDemo()) return;
    if (!ReadNameAndSplash()) return;
    DemoSetup setup;
    if (!ChooseDisplay(setup)) return;
    SetUp(setup);
}

bool CPlayerSession::FindDemo() {
    demoPath_ = options_.demo;
    if (demoPath_.empty()) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof(cwd))) demoPath_ = FindDemoPackage(ToWide(cwd));
        if (demoPath_.empty()) {
            Fail("no demo package (*.dat) in the current folder; give a package or a script.xml "
                 "on the command line (--help)");
            return false;
        }
    }
    if (demoPath_.size() > kMaxPath - 1) demoPath_.resize(kMaxPath - 1);
    return CheckDemoFile();
}

// The debug log has the reader's reasons; a demo maker needs to know which of these it is
// before any window or device appears.
bool CPlayerSession::CheckDemoFile() {
    std::string path = ToUtf8(demoPath_);
    struct stat st;
    if (::stat(ToOsPath(demoPath_).c_str(), &st) != 0) {
        std::string text = path + (errno == ENOENT || errno == ENOTDIR
                                       ? ": no such file"
                                       : std::string(": cannot be read (") + std::strerror(errno) + ")");
        Fail(text.c_str());
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail((path + ": is a folder, not a demo package").c_str());
        return false;
    }
    if (::access(ToOsPath(demoPath_).c_str(), R_OK) != 0) {
        Fail((path + ": cannot be read (" + std::strerror(errno) + ")").c_str());
        return false;
    }
    return true;
}

// The demo's name and splash picture come from the package (or the script beside it).
bool CPlayerSession::ReadNameAndSplash() {
    name_.clear();
    std::vector<uint8_t> script, splash;
    bool isScript = EndsWithNoCase(demoPath_, u".xml");
    if (isScript) {
        if (ReadPackageFile(demoPath_.c_str(), script)) name_ = DemoNameFromScript(script.data(), script.size());
    } else if (OpenPackage(demoPath_.c_str())) {
        if (ReadPackageFile(u"script.xml", script)) name_ = DemoNameFromScript(script.data(), script.size());
        ReadPackageFile(u"splash.tga", splash);
        ClosePackage();
    } else {
        Fail((ToUtf8(demoPath_) + ": not a demo package (damaged or truncated)").c_str());
        return false;
    }
    // The splash picture for the settings window, in a 32-bit format; none when it does
    // not decode.
    GrImage* picture = nullptr;
    if (!splash.empty() && GrImageDecode(splash.data(), splash.size(), &picture, nullptr) && picture &&
        picture->format != GR_ARGB8888 && picture->format != GR_XRGB8888) {
        GrImage* converted = GrImageConvert(picture, GR_XRGB8888);
        GrImageFree(picture);
        picture = converted;
    }
    splash_.reset(picture);
    return true;
}

// The display modes, then the settings: the settings window's choice on a display, else the
// command line's and the presets.
bool CPlayerSession::ChooseDisplay(DemoSetup& setup) {
    // Display modes of the first display; none when running headless.
    bool offline = !options_.renderDir.empty();
    bool headless = options_.headless || offline;
    if (!headless && !StartDisplay(headless)) return false;
    TArray<DisplayMode> modes(16);
    uint32_t selected = 0;
    if (!headless) {
        TArray<RawDisplayMode> raw(64);
        ListSdlDisplayModes(raw);
        selected = BuildDisplayModes(raw.Data(), raw.Count(), modes);
    }

    SettingsChoices chosen;
    chosen.mode = selected;
    chosen.antiAliasing = uint32_t(options_.antiAliasing >= 0 ? options_.antiAliasing : 0);
    chosen.aspect = uint32_t(options_.aspect >= 0 ? options_.aspect : 0);
    // Without the window the player plays in a window unless told otherwise.
    chosen.windowed = options_.windowed == 0 || headless ? 0 : 1;
    chosen.verticalSync = options_.vsync > 0 ? 1 : 0;
    choice_ = 1;
    bool fromWindow = false;
    if (!headless && options_.showSettings && settings_ && !modes.Empty()) {
        SettingsWindowInput input{name_, splash_.get(), &modes};
        // The window's own presets: full screen, no vertical sync.
        SettingsChoices asked = chosen;
        asked.windowed = 0;
        asked.verticalSync = 0;
        int choice = settings_(input, asked);
        if (choice >= 0) {
            choice_ = choice;
            chosen = asked;
            fromWindow = true;
        }
    }
    if (choice_ != 1) {
        RequestExit();
        return false;
    }
    if (!headless) SetWindowPump(PumpSdlEvents);

    uint32_t width = options_.width, height = options_.height;
    if (fromWindow || !width || !height) {
        if (modes.Empty()) {
            Fail("no display to take a picture size from: give one with --size WxH");
            return false;
        }
        // 1024 x 768 where the display has it, unless the window chose another.
        width = modes[chosen.mode < modes.Count() ? chosen.mode : selected].width;
        height = modes[chosen.mode < modes.Count() ? chosen.mode : selected].height;
    }

    setup.antiAliasing = chosen.antiAliasing;
    setup.monitorAspect = kMonitorAspects[chosen.aspect];
    setup.fullScreen = chosen.windowed == 0 && !headless;
    setup.name = name_.c_str();
    setup.packagePath = demoPath_.c_str();
    setup.width = width;
    setup.height = height;
    setup.headless = headless;
    setup.offline = offline;
    verticalSync_ = chosen.verticalSync != 0;
    LogMessage(LOG_INFO, "Settings: %ux%u, anti-aliasing %S, monitor aspect %S, %s, vertical sync %s",
               width, height, kAntiAliasLabels[chosen.antiAliasing], kAspectLabels[chosen.aspect],
               setup.fullScreen ? "full screen" : "windowed", verticalSync_ ? "on" : "off");
    return true;
}

// Headless play is what the user asked for or what a machine without a display gets; a display
// that is named but does not answer is an error, never a silent headless run.
bool CPlayerSession::StartDisplay(bool& headless) {
    const char* display = NamedDisplay();
    if (!display) {
        LogMessage(LOG_INFO, "Playing headless: no display is named (DISPLAY, WAYLAND_DISPLAY)");
        headless = true;
        return true;
    }
    char reason[256];
    if (!StartSdlVideo(reason, sizeof reason)) {
        Fail((std::string("cannot open a window on display ") + display + ": " + reason).c_str());
        return false;
    }
    return true;
}

// Creates the demo and its device, then plays it paused (or renders it offline).
bool CPlayerSession::SetUp(DemoSetup& setup) {
    if (!factory_) {
        std::string n = ToUtf8(name_), p = ToUtf8(demoPath_);
        std::fprintf(stderr,
                     "quelmoth-player: found demo \"%s\" in %s (%ux%u); this build has no demo "
                     "engine yet, so it stops before the device set-up\n",
                     n.c_str(), p.c_str(), setup.width, setup.height);
        RequestExit();
        return false;
    }
    uint32_t setUpStart = GetSystemTick();
    demo_ = factory_(setup);
    if (!demo_) {
        // The set-up logged its reasons; a player started from a launcher must still say why
        // it ends.
        std::string text = "cannot set up the demo " + ToUtf8(demoPath_) + " (see the errors above)";
        Fail(text.c_str());
        return false;
    }
    demo_->SetPaused(true);
    // Before the warm-up, whose frame may already raise the first errors.
    if (overlayFactory_ && !setup.offline && !setup.headless) overlay_.reset(overlayFactory_(demo_));
    uint32_t warmUpStart = GetSystemTick();
    demo_->WarmUp();
    uint32_t now = GetSystemTick();
    LogMessage(LOG_INFO,
               "Start-up: the first picture after %u ms (display and settings %u ms, device and "
               "files %u ms, first frames %u ms)",
               now - startTick_, setUpStart - startTick_, warmUpStart - setUpStart, now - warmUpStart);
    if (setup.offline) {
        exitCode_ = offline_ ? offline_(demo_, options_) : 1;
        RequestExit();
        return false;
    }
    demo_->SetVerticalSync(verticalSync_);
    if (options_.from > 0) demo_->SetTime(options_.from);
    if (!options_.wait) {
        countdown_ = -1;
        demo_->SetPaused(false);
    }
    dropNextTick_ = true;
    StartLiveReload(setup);
    return true;
}

// Packages are finished work: only a demo played from its script.xml reloads. Saves are
// watched in a window unless --no-watch, and headless only when --watch asks for it.
void CPlayerSession::StartLiveReload(const DemoSetup& setup) {
    reloading_ = reload_ && EndsWithNoCase(demoPath_, u".xml") && !setup.offline;
    bool watch = options_.watch > 0 || (options_.watch < 0 && !setup.headless);
    if (reloading_ && watch && reload_->Start(demo_))
        LogMessage(LOG_INFO, "Watching the demo's files: a save reloads what it changed (F5 reloads everything)");
}

void CPlayerSession::Tick(uint32_t elapsed) {
    if (!demo_) return;
    // The first tick after the set-up carries the time the main routine took (the settings
    // window, loading: seconds): counted, it would eat the start pause or skip the demo's
    // first seconds. Dropped by rule, so a replay drops it alike.
    if (dropNextTick_) {
        dropNextTick_ = false;
        elapsed = 0;
    }
    if (countdown_ >= 0) {
        countdown_ -= static_cast<int32_t>(elapsed);
        if (countdown_ < 0) demo_->SetPaused(false);
    }
    // Between frames: nothing the frame draws is being replaced while it draws.
    if (reloading_) reload_->Poll(demo_);
    demo_->RunFrame(static_cast<float>(elapsed) * 0.001f);
    if (overlay_) overlay_->AfterFrame();
    if (ended_ ? ended_(demo_) : demo_->IsFinished()) RequestExit();
}

void CPlayerSession::KeyDown(uint32_t key, uint32_t modifiers) {
    if (!demo_) return;
    if (overlay_ && overlay_->KeyDown(key, modifiers)) return;
    switch (key) {
        case KEY_ESCAPE:
            RequestExit();
            break;
        case KEY_SPACE:
            demo_->SetPaused(!demo_->IsPaused());
            break;
        case KEY_LEFT:
            demo_->SetTime(demo_->GetTime() - 1.0f);
            break;
        case KEY_RIGHT:
            demo_->SetTime(demo_->GetTime() + 1.0f);
            break;
        case kKeyReloadAll:
            if (reloading_) reload_->ReloadAll(demo_);
            break;
        default:
            break;
    }
}

void CPlayerSession::Pointer(uint32_t type, const EventPointer& pointer) {
    if (demo_ && overlay_) overlay_->Pointer(type, pointer);
}

void CPlayerSession::Quit() {
    // The overlay draws on the demo's device: it goes first.
    overlay_.reset();
    if (reloading_) reload_->Stop();
    reloading_ = false;
    if (demo_) demo_->Release();
    demo_ = nullptr;
}

namespace {

// Shorter records (older replays) carry the key code alone.
uint32_t KeyModifiers(const Event::EventRecord& event, const void* payload) {
    EventKey key{};
    if (event.size < sizeof(key)) return 0;
    std::memcpy(&key, payload, sizeof(key));
    return key.modifiers;
}

}  // namespace

void PlaybackHandler(const Event::EventRecord& event, const void* payload) {
    if (!PlayerSession().GetDemo()) return;
    if (event.type == EVENT_POINTER_MOVE || event.type == EVENT_POINTER_DOWN ||
        event.type == EVENT_POINTER_UP || event.type == EVENT_POINTER_WHEEL ||
        event.type == EVENT_POINTER_DOUBLE) {
        EventPointer pointer;
        if (event.size < sizeof(pointer)) return;  // a damaged replay record
        std::memcpy(&pointer, payload, sizeof(pointer));
        PlayerSession().Pointer(event.type, pointer);
        return;
    }
    uint32_t value;
    std::memcpy(&value, payload, sizeof(value));
    if (event.type == EVENT_TICK)
        PlayerSession().Tick(value);
    else if (event.type == EVENT_KEY_DOWN)
        PlayerSession().KeyDown(value, KeyModifiers(event, payload));
}

void QuitHandler(const Event::EventRecord&, const void*) {
    PlayerSession().Quit();
}
