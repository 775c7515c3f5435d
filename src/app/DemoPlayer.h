// The demo engine as the player drives it: the factory that creates and sets up a CDemo, and
// offline rendering of a demo into numbered PNG pictures.
#pragma once

#include <string>
#include <vector>

#include "app/Player.h"
#include "platform/FileWatcher.h"

class CDemo;
struct FileChange;

// Creates the demo and runs its device set-up; null (the demo released) when that failed.
IDemo* CreatePlayedDemo(const DemoSetup& setup);

// The demo ends with its music; a demo whose music was not found plays on its clock to the
// end of its last effect.
bool DemoPlaybackEnded(IDemo* demo);

// Renders frame i at demo time from + i / fps until the end (the music's, else the last
// effect's, unless --to is given), writing DIR/frame000000.png and on, or a video file with
// the music when DIR ends in a video extension. Returns the exit code.
int RenderDemoOffline(IDemo* demo, const PlayerOptions& options);

// Live reload of a played CDemo: the files it reads are watched with inotify, and a burst of
// saves reloads what they hold between two frames, on the main thread.
class CDemoReloader final : public ILiveReload {
public:
    // Watches the demo's files. Falls back to F5 only, with a message, when the kernel gives
    // no more watches.
    bool Start(IDemo* demo) override;
    // Reloads what was saved, waiting up to timeoutMs for a burst to settle (0: only what is
    // due now, as the player does between frames).
    void Poll(IDemo* demo) override { Wait(demo, 0); }
    bool Wait(IDemo* demo, int timeoutMs);
    // Reloads the document, and with it every file (F5).
    void ReloadAll(IDemo* demo) override;
    void Stop() override { watcher_.Stop(); }
    bool IsWatching() const { return watcher_.IsWatching(); }

private:
    void Reload(CDemo* demo, const std::vector<FileChange>& changes);
    // Watches what the demo reads now (after a reload the set may have changed).
    void Rewatch(CDemo* demo);

    CFileWatcher watcher_;
    std::vector<std::string> watched_;
};

// The player's reloader.
CDemoReloader& PlayerReloader();
