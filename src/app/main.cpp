// quelmoth-player: plays a demo package.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/CommandLine.h"
#include "app/DemoPlayer.h"
#include "app/Overlay.h"
#include "app/Player.h"
#include "app/SettingsWindow.h"
#ifdef QM_SCRIPT_TEST
#include "app/ScriptTest.h"
#endif
#include "exec/Event.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "video/VideoEncoder.h"

namespace {

// Kept outside the sink because the sink's signature has no room for a setting of its own.
unsigned g_stderrLevel = LOG_ERROR;

int StderrSink(unsigned level, const char16_t* text) {
    if (level < g_stderrLevel) return 0;
    // One UTF-16 unit needs at most three bytes of UTF-8. The extra 32 cover the longest prefix,
    // 24 characters with "error", plus the newline and a terminator.
    char line[kLogMessageChars * 3 + 32];
    static const char* const kNames[3] = {"debug", "info", "error"};
    int n = std::snprintf(line, sizeof(line), "quelmoth-player: %s: ", kNames[level > 2 ? 2 : level]);
    size_t len = static_cast<size_t>(n);
    // One byte is held back from the conversion so that the newline always fits.
    len += WideToUtf8(line + len, sizeof(line) - len - 1, text);
    line[len++] = '\n';
    WriteToFd(STDERR_FILENO, line, len);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QM_SCRIPT_TEST
    // Tested before ParseCommandLine, so the normal options play no part in a test run.
    if (argc == 3 && !std::strcmp(argv[1], "--script-test")) return RunScriptTest(argv[2]);
#endif
    CommandLine cl = ParseCommandLine(argc, argv);
    if (cl.help) {
        std::fputs(kPlayerUsage, stdout);
        return 0;
    }
    if (!cl.error.empty()) {
        std::fprintf(stderr, "quelmoth-player: %s\n%s", cl.error.c_str(), kPlayerUsage);
        return 2;
    }
    // A video that cannot be written is refused before the demo loads, not after rendering.
    std::string render = ToUtf8(cl.options.renderDir);
    if (IsVideoPath(render)) {
        VideoSettings video;
        video.width = cl.options.width;
        video.height = cl.options.height;
        video.quality = cl.options.quality;
        std::string why = CVideoEncoder::Check(render, video);
        if (!why.empty()) {
            std::fprintf(stderr, "quelmoth-player: %s\n", why.c_str());
            return 2;
        }
    }
    // Silently dropped errors leave users blind: errors go to standard error, wherever it
    // leads (a terminal, a capture in CI, a launcher's journal).
    g_stderrLevel = cl.logLevel >= 0 ? static_cast<unsigned>(cl.logLevel) : LOG_ERROR;
    SetLogSink(0, StderrSink);
    if (!cl.recordFile.empty()) SetEventRecordFile(cl.recordFile.c_str());
    // A replay file that cannot be used ends with 1, while a refused command line or video ends
    // with 2.
    if (!cl.replayFile.empty() && !SetEventReplayFile(cl.replayFile.c_str())) {
        std::fprintf(stderr, "quelmoth-player: cannot replay '%s'\n", cl.replayFile.c_str());
        return 1;
    }
    // Everything is handed to the session before RunEventFramework, because the main routine runs
    // inside that call and uses these settings.
    SetPlayerOptions(cl.options);
    SetDemoFactory(CreatePlayedDemo);
    SetOfflineRenderer(RenderDemoOffline);
    SetPlaybackEndTest(DemoPlaybackEnded);
    SetSettingsWindow(RunSettingsWindow);
    SetOverlayFactory(CreatePlayerOverlay);
    SetLiveReload(&PlayerReloader());
    RunEventFramework(PlayerMainRoutine);
    // Read after the framework has returned, when the session has settled its status.
    return PlayerExitCode();
}
