/*
 * Connects the player to a CDemo: it creates one and refuses it when its device or scripts fail,
 * decides when playback is over, renders a span to numbered PNG pictures and reloads what was
 * saved. CreatePlayedDemo must have made the demo, because the other functions cast the IDemo they
 * get straight to CDemo. Offline rendering branches on the output path, to the video export or to
 * the picture loop here. The reloader turns the watcher's changes, or a request for everything,
 * into one ReloadFiles call and then renews its watch list from what the demo reads.
 */
#include "app/DemoPlayer.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "app/OfflineRender.h"
#include "demo/Demo.h"
#include "demo/ReloadErrors.h"
#include "gl/GlDevice.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "video/VideoEncoder.h"
#ifdef QM_HAS_SCRIPT
#include "script/Script.h"
#include "script/ScriptResource.h"
#endif

namespace {

// A demo whose script or one of whose script files did not load would play with effects
// missing: the player refuses it instead of showing a black screen.
bool DemoLoaded(CDemo* demo) {
    // A demo without a device passes unchecked: the script tests below count only for one that has
    // it.
    if (!demo->GetDevice()) return true;
    if (!demo->IsScriptLoaded()) return false;
    bool loaded = true;
#ifdef QM_HAS_SCRIPT
    // The loop goes on after a failure, so one start logs every script that did not run and not
    // just the first.
    for (uint32_t i = 0; i < demo->GetResourceCount(); ++i) {
        auto* script = dynamic_cast<CScriptResource*>(demo->GetResource(i));
        if (script && !script->Ran()) {
            LogMessage(LOG_ERROR, "The script %S did not load", script->GetFile());
            loaded = false;
        }
    }
#endif
    return loaded;
}

}  // namespace

IDemo* CreatePlayedDemo(const DemoSetup& setup) {
    // Offline rendering runs on the virtual clock; headless runs touch no sound device.
    MusicOutputChoice output = setup.offline    ? MusicOutputChoice::kVirtual
                               : setup.headless ? MusicOutputChoice::kSilent
                                                : MusicOutputChoice::kAuto;
    CDemo* demo = QM_NEW(CDemo, output);
#ifdef QM_HAS_SCRIPT
    RegisterScriptResourceTypes();
#endif
    // The scripts are looked at only once the device set-up has succeeded. Either failure releases
    // the demo here, so the caller has nothing to free.
    if (!demo->SetUpDevice(setup, Gl::CreateDevice) || !DemoLoaded(demo)) {
        demo->Release();
        return nullptr;
    }
    return demo;
}

bool DemoPlaybackEnded(IDemo* idemo) {
    // The player creates its demos with CreatePlayedDemo.
    CDemo* demo = static_cast<CDemo*>(idemo);
    // With a stream, IsFinished alone decides. Without one the effects must have run out too: a
    // demo that is finished at 12 s but has effects until 20 s goes on until its clock reaches 20.
    if (demo->Music().HasStream()) return demo->IsFinished();
    return demo->IsFinished() && demo->GetTime() >= demo->GetTimelineEnd();
}

int RenderDemoOffline(IDemo* idemo, const PlayerOptions& options) {
    // The player creates its demos with CreatePlayedDemo.
    CDemo* demo = static_cast<CDemo*>(idemo);
    std::string dir = ToUtf8(options.renderDir);
    // Tested before create_directories, which would otherwise make a directory with the video's
    // name.
    if (IsVideoPath(dir)) return RenderDemoToVideo(demo, options);
    Gr::CDevice* device = demo->GetDevice();
    if (!device) {
        std::fprintf(stderr, "quelmoth-player: offline rendering needs the OpenGL device\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // An existing directory makes create_directories return false without an error, so ec is
    // tested and not the result.
    if (ec) {
        std::fprintf(stderr, "quelmoth-player: cannot create '%s': %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    const OfflineSpan span = OfflineSpanOf(demo, options);
    if (options.preroll) PreRoll(demo, span);
    demo->SetPaused(false);
    const float step = 1.0f / float(span.fps);
    uint32_t frames = 0;
    for (uint32_t i = 0; i < span.frames; ++i) {
        // The time comes from the frame's index and not from adding up step, so rounding errors do
        // not pile up over a long run.
        demo->RunOfflineFrame(float(span.Time(i)), step);
        GrImagePtr shot(device->Screenshot(nullptr));
        // The screen shows the back buffer without its alpha; so do the pictures.
        if (shot) {
            for (uint32_t y = 0; y < shot->height; ++y) {
                // Rows are found through the pitch, which may be larger than 4 * width.
                uint8_t* row = GrImageLevel(shot.get(), 0) + size_t(y) * shot->pitch[0];
                for (uint32_t x = 0; x < shot->width; ++x) row[4 * x + 3] = 0xFF;
            }
        }
        char name[32];
        // i counts from 0 within the span, so a run that starts at a later time also begins with
        // frame000000.png.
        std::snprintf(name, sizeof name, "/frame%06u.png", i);
        std::string path = dir + name;
        if (!shot || !GrImageSaveToFile(shot.get(), ToWide(path).c_str())) {
            std::fprintf(stderr, "quelmoth-player: cannot write '%s'\n", path.c_str());
            return 1;
        }
        ++frames;
    }
    std::printf("quelmoth-player: wrote %u frames (%u per second, from %.3f s) to %s\n", frames,
                span.fps, span.from, dir.c_str());
    return 0;
}

CDemoReloader& PlayerReloader() {
    static CDemoReloader reloader;
    return reloader;
}

bool CDemoReloader::Start(IDemo* idemo) {
    // The player creates its demos with CreatePlayedDemo.
    Rewatch(static_cast<CDemo*>(idemo));
    return watcher_.IsWatching();
}

void CDemoReloader::Rewatch(CDemo* demo) {
    std::vector<std::string> files;
    for (const std::u16string& f : demo->GetWatchedFiles()) files.push_back(ToOsPath(f));
    // An unchanged list keeps the running watch. The comparison minds the order, so the same files
    // listed differently start a new one; so does a watcher that is not running.
    if (files == watched_ && watcher_.IsWatching()) return;
    watched_ = files;
    std::string error;
    if (!watcher_.Watch(files, &error)) {
        std::fprintf(stderr,
                     "quelmoth-player: saves are not watched (%s); press F5 to reload the demo\n",
                     error.c_str());
    }
}

bool CDemoReloader::Wait(IDemo* idemo, int timeoutMs) {
    std::vector<CFileWatcher::Change> saved = watcher_.Poll(timeoutMs);
    if (saved.empty()) return false;
    std::vector<FileChange> changes;
    for (const CFileWatcher::Change& c : saved) changes.push_back({FromOsPath(c.path), c.deleted});
    Reload(static_cast<CDemo*>(idemo), changes);
    return true;
}

void CDemoReloader::ReloadAll(IDemo* idemo) {
    auto* demo = static_cast<CDemo*>(idemo);
    // Without a document path there is no file to name as changed, and the call does nothing.
    if (demo->GetDocumentPath().empty()) return;
    Reload(demo, {{demo->GetDocumentPath(), false}});
}

void CDemoReloader::Reload(CDemo* demo, const std::vector<FileChange>& changes) {
#ifdef QM_HAS_SCRIPT
    // A reloaded document releases every script before it runs them again: the interpreter
    // must not end and start in between.
    HoldScriptHost(true);
#endif
    demo->ReloadFiles(changes);
#ifdef QM_HAS_SCRIPT
    HoldScriptHost(false);
#endif
    // Only a running watch is renewed: a reload through ReloadAll does not start a watcher that is
    // off.
    if (watcher_.IsWatching()) Rewatch(demo);
}
