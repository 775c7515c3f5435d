#include "app/Player.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/DisplayModes.h"
#include "exec/Event.h"
#include "files/Path.h"
#include "image/GrImage.h"
#include "package/Package.h"
#include "platform/Input.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

const char16_t* const kAntiAliasLabels[3] = {u"1X", u"2X", u"4X"};
const char16_t* const kAspectLabels[3] = {u"4:3", u"16:10", u"16:9"};
const float kMonitorAspects[3] = {4.0f / 3.0f, 1.6f, 16.0f / 9.0f};

namespace {

constexpr size_t kMaxDemoName = 127;

PlayerOptions g_options;
DemoFactory g_factory = nullptr;
OfflineRenderer g_offline = nullptr;
int g_choice = 0;  // 0 undecided, 1 start, 2 leave
int32_t g_countdown = 3000;
IDemo* g_demo = nullptr;
GrImagePtr g_splash;
int g_exitCode = 0;

// Without a terminal the player is usually started from a launcher: messages go to the
// standard error stream all the same, and the exit code tells scripts what happened.
void Fail(const char* text) {
    std::fprintf(stderr, "quelmoth-player: %s\n", text);
    g_exitCode = 1;
    RequestExit();
}

bool EndsWithNoCase(const std::u16string& s, const char16_t* tail) {
    size_t n = StrLenW(tail);
    return s.size() >= n && StrCmpNI(s.c_str() + s.size() - n, tail, n) == 0;
}

}  // namespace

void SetPlayerOptions(const PlayerOptions& options) { g_options = options; }
void SetDemoFactory(DemoFactory factory) { g_factory = factory; }
void SetOfflineRenderer(OfflineRenderer renderer) { g_offline = renderer; }
int PlayerExitCode() { return g_exitCode; }
IDemo* CurrentDemo() { return g_demo; }
const GrImage* SplashPicture() { return g_splash.get(); }

void ResetPlayerState(IDemo* demo, int32_t countdownMs) {
    g_demo = demo;
    g_countdown = countdownMs;
    g_choice = 0;
    g_exitCode = 0;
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
    Event::EventContext* context = CurrentEventContext();
    RegisterHandler(context, EVENT_QUIT, QuitHandler);
    RegisterHandler(context, EVENT_TICK, PlaybackHandler);
    RegisterHandler(context, EVENT_KEY_DOWN, PlaybackHandler);

    std::u16string demoPath = g_options.demo;
    if (demoPath.empty()) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof(cwd))) demoPath = FindDemoPackage(ToWide(cwd));
        if (demoPath.empty()) {
            Fail("no demo package (*.dat) in the current folder; give a package or a script.xml "
                 "on the command line (--help)");
            return;
        }
    }
    if (demoPath.size() > kMaxPath - 1) demoPath.resize(kMaxPath - 1);

    // The demo's name and splash picture come from the package (or the script beside it).
    std::u16string name;
    std::vector<uint8_t> script, splash;
    bool isScript = EndsWithNoCase(demoPath, u".xml");
    if (isScript) {
        if (ReadPackageFile(demoPath.c_str(), script)) name = DemoNameFromScript(script.data(), script.size());
    } else if (OpenPackage(demoPath.c_str())) {
        if (ReadPackageFile(u"script.xml", script)) name = DemoNameFromScript(script.data(), script.size());
        ReadPackageFile(u"splash.tga", splash);
        ClosePackage();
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
    g_splash.reset(picture);

    // Display modes of the first display; none when running headless. Without a display the
    // player runs headless all the same.
    bool offline = !g_options.renderDir.empty();
    bool headless = g_options.headless || offline || !HasDisplay();
    if (!headless) SetWindowPump(PumpSdlEvents);
    TArray<DisplayMode> modes(16);
    uint32_t selected = 0;
    if (!headless) {
        TArray<RawDisplayMode> raw(64);
        ListSdlDisplayModes(raw);
        selected = BuildDisplayModes(raw.Data(), raw.Count(), modes);
    }

    // The settings window stands here; until then the command line and the presets decide.
    g_choice = 1;
    uint32_t width = g_options.width, height = g_options.height;
    if (!width || !height) {
        if (modes.Empty()) {
            Fail("no display to take a picture size from: give one with --size WxH");
            return;
        }
        // Until the settings window exists: 1024 x 768 where the display has it.
        width = modes[selected].width;
        height = modes[selected].height;
    }
    if (g_choice != 1) {
        RequestExit();
        return;
    }

    DemoSetup setup;
    int aa = g_options.antiAliasing >= 0 ? g_options.antiAliasing : 0;
    int aspect = g_options.aspect >= 0 ? g_options.aspect : 0;
    setup.antiAliasing = static_cast<uint32_t>(aa);
    setup.monitorAspect = kMonitorAspects[aspect];
    // Until the settings window exists the player plays in a window unless told otherwise.
    setup.fullScreen = g_options.windowed == 0 && !headless;
    setup.name = name.c_str();
    setup.packagePath = demoPath.c_str();
    setup.width = width;
    setup.height = height;
    setup.headless = headless;
    setup.offline = offline;
    if (!g_factory) {
        std::string n = ToUtf8(name), p = ToUtf8(demoPath);
        std::fprintf(stderr,
                     "quelmoth-player: found demo \"%s\" in %s (%ux%u); this build has no demo "
                     "engine yet, so it stops before the device set-up\n",
                     n.c_str(), p.c_str(), width, height);
        RequestExit();
        return;
    }
    g_demo = g_factory(setup);
    if (!g_demo) {
        g_exitCode = 1;
        RequestExit();
        return;
    }
    g_demo->SetPaused(true);
    g_demo->WarmUp();
    if (offline) {
        g_exitCode = g_offline ? g_offline(g_demo, g_options) : 1;
        RequestExit();
        return;
    }
    g_demo->SetVerticalSync(g_options.vsync > 0);
}

void PlaybackHandler(const Event::EventRecord& event, const void* payload) {
    if (!g_demo) return;
    if (event.type == EVENT_TICK) {
        uint32_t elapsed;
        std::memcpy(&elapsed, payload, sizeof(elapsed));
        if (g_countdown >= 0) {
            g_countdown -= static_cast<int32_t>(elapsed);
            if (g_countdown < 0) g_demo->SetPaused(false);
        }
        g_demo->RunFrame(static_cast<float>(elapsed) * 0.001f);
        if (g_demo->IsFinished()) RequestExit();
    } else if (event.type == EVENT_KEY_DOWN) {
        uint32_t key;
        std::memcpy(&key, payload, sizeof(key));
        switch (key) {
            case KEY_ESCAPE:
                RequestExit();
                break;
            case KEY_SPACE:
                g_demo->SetPaused(!g_demo->IsPaused());
                break;
            case KEY_LEFT:
                g_demo->SetTime(g_demo->GetTime() - 1.0f);
                break;
            case KEY_RIGHT:
                g_demo->SetTime(g_demo->GetTime() + 1.0f);
                break;
            default:
                break;
        }
    }
}

void QuitHandler(const Event::EventRecord&, const void*) {
    if (g_demo) g_demo->Release();
    g_demo = nullptr;
}
