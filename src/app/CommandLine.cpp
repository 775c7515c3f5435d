/*
 * Turns the argument list into a CommandLine in one pass from left to right, starting from the
 * defaults of its fields. An option that takes a value reads it from the next argument, and
 * numbers must use up their whole text to count. The first mistake ends the pass and is handed
 * back as text in the error field, with the options read up to then still filled in. Nothing is
 * printed or started here, so the caller has to look at error and help before it uses the options.
 */
#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "runtime/Text.h"

// ParseCommandLine does not read this text, so a new option needs both a branch there and a line
// here. The sentence on the settings window describes the kChoices table and has to change with
// it.
const char* const kPlayerUsage =
    "usage: quelmoth-player [options] [DEMO]\n"
    "\n"
    "Plays DEMO, a package (.dat) or a demo's script.xml; without it, the first *.dat of the\n"
    "current folder. On a display it first shows the settings window, unless an option below\n"
    "other than --log, --record, --no-wait, --watch and the offline ones (--fps, --from, --to,\n"
    "--preroll, --quality, --quiet) makes the choice\n"
    "(or --no-settings); then the choices not given are the defaults: 1024x768 where the\n"
    "display has it, in a window. Playback starts after a three-second pause.\n"
    "\n"
    "  --size WxH            picture size (needed without a display)\n"
    "  --windowed            play in a window\n"
    "  --fullscreen          play full screen\n"
    "  --vsync               wait for the vertical blank\n"
    "  --aa 0|2|4            anti-aliasing samples\n"
    "  --aspect 4:3|16:10|16:9  the monitor's shape\n"
    "  --headless            no window and no sound device\n"
    "  --render DIR          render the demo offline into DIR/frame000000.png, ... (headless)\n"
    "  --render FILE.mp4|.mkv|.webm  export the demo to a video file with its music (headless)\n"
    "  --fps N               offline frames per second (default 30)\n"
    "  --from S              start at S seconds into the demo (also offline)\n"
    "  --to S                end offline rendering at S seconds (default: the end of the demo)\n"
    "  --preroll off         offline from S > 0: skip running the frames before S unseen\n"
    "                        (effects with state then start fresh at S)\n"
    "  --quality Q           video quality: a constant-rate factor (lower is better; default\n"
    "                        18 for H.264, 24 for VP9) or lossless (.mkv: FFV1)\n"
    "  --quiet               no progress line while exporting a video\n"
    "  --no-wait             start playing at once, without the three-second pause\n"
    "  --watch               reload what a save changes while a script.xml plays (the default\n"
    "                        in a window; never for packages or --render); F5 reloads all\n"
    "  --no-watch            do not watch the demo's files (F5 still reloads)\n"
    "  --log LEVEL           print messages of LEVEL (debug, info, error or 0-2) and above\n"
    "  --record FILE         record this session's input\n"
    "  --replay FILE         replay recorded input\n"
    "  --no-settings         skip the settings window\n"
    "  --help                this text\n";

namespace {

// Reads "1024x768" in two steps: the first strtoul stops at the x, the second starts behind it and
// must reach the end of the text. w and h are written only after both numbers pass, so a bad size
// leaves the caller's values as they were.
bool ParseSize(const char* s, uint32_t& w, uint32_t& h) {
    char* end;
    unsigned long a = std::strtoul(s, &end, 10);
    // end == s means that no digit was read, which strtoul's result of 0 alone would not tell.
    if (end == s || (*end != 'x' && *end != 'X')) return false;
    const char* second = end + 1;
    unsigned long b = std::strtoul(second, &end, 10);
    // Each side must lie in 1 to 16384, which also keeps the casts below from losing bits.
    if (end == second || *end || a == 0 || b == 0 || a > 16384 || b > 16384) return false;
    w = static_cast<uint32_t>(a);
    h = static_cast<uint32_t>(b);
    return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine c;
    // Takes i by reference and moves it onto the value, so the loop does not read the value again
    // as an option. At the end of the line it sets the error and returns null. The next argument
    // is taken whatever it looks like: "--log --quiet" makes "--quiet" the level.
    auto value = [&](int& i, const char* name) -> const char* {
        if (i + 1 >= argc) {
            c.error = std::string(name) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    // Options that choose what the settings window would: any of them skips the window.
    static const char* const kChoices[] = {"--size",   "--windowed", "--fullscreen",
                                           "--aa",     "--aspect",   "--vsync",
                                           "--headless", "--render", "--replay",
                                           "--no-settings"};
    // The test on c.error keeps the first mistake from being overwritten by a later one.
    for (int i = 1; i < argc && c.error.empty(); ++i) {
        const char* a = argv[i];
        // Runs apart from the chain below, so an option in the table both hides the window and
        // still has its own effect.
        for (const char* choice : kChoices)
            if (!std::strcmp(a, choice)) c.options.showSettings = false;
        // Reading goes on after this, so a mistake later in the line can set error along with
        // help.
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            c.help = true;
        } else if (!std::strcmp(a, "--size")) {
            const char* v = value(i, a);
            // A null v has already set the "needs a value" error, which must not be replaced by
            // this one.
            if (v && !ParseSize(v, c.options.width, c.options.height)) c.error = "bad --size (use WxH)";
        } else if (!std::strcmp(a, "--windowed")) {
            c.options.windowed = 1;
        } else if (!std::strcmp(a, "--fullscreen")) {
            c.options.windowed = 0;
        } else if (!std::strcmp(a, "--vsync")) {
            c.options.vsync = 1;
        } else if (!std::strcmp(a, "--headless")) {
            c.options.headless = true;
        } else if (!std::strcmp(a, "--render")) {
            if (const char* v = value(i, a)) c.options.renderDir = ToWide(v);
        } else if (!std::strcmp(a, "--fps")) {
            const char* v = value(i, a);
            // Leaves the loop, not just the branch; value() has set the error by then.
            if (!v) break;
            char* end;
            unsigned long n = std::strtoul(v, &end, 10);
            if (end == v || *end || n == 0 || n > 1000) c.error = "bad --fps (use 1 to 1000)";
            else c.options.fps = static_cast<uint32_t>(n);
        } else if (!std::strcmp(a, "--from") || !std::strcmp(a, "--to")) {
            const char* v = value(i, a);
            if (!v) break;
            char* end;
            double t = std::strtod(v, &end);
            // Written as !(t >= 0) because strtod accepts "nan", for which t < 0 would be false.
            // The upper limit also turns away "inf".
            if (end == v || *end || !(t >= 0) || t > 1e6) {
                // Both options share this branch, so the message takes its name from a.
                c.error = std::string("bad ") + a + " (use seconds, 0 or more)";
            } else if (a[2] == 'f') {
                c.options.from = static_cast<float>(t);
            } else {
                c.options.to = static_cast<float>(t);
            }
        } else if (!std::strcmp(a, "--preroll")) {
            const char* v = value(i, a);
            if (!v) break;
            if (!std::strcmp(v, "off")) c.options.preroll = false;
            else if (!std::strcmp(v, "on")) c.options.preroll = true;
            else c.error = "bad --preroll (use on or off)";
        } else if (!std::strcmp(a, "--quality")) {
            if (const char* v = value(i, a)) c.options.quality = v;
        } else if (!std::strcmp(a, "--quiet")) {
            c.options.quiet = true;
        } else if (!std::strcmp(a, "--aa")) {
            const char* v = value(i, a);
            if (!v) break;
            // The option gives a sample count but the field holds a step: 0 or 1 gives 0, 2 gives
            // 1 and 4 gives 2.
            if (!std::strcmp(v, "0") || !std::strcmp(v, "1")) c.options.antiAliasing = 0;
            else if (!std::strcmp(v, "2")) c.options.antiAliasing = 1;
            else if (!std::strcmp(v, "4")) c.options.antiAliasing = 2;
            else c.error = "bad --aa (use 0, 2 or 4)";
        } else if (!std::strcmp(a, "--aspect")) {
            const char* v = value(i, a);
            if (!v) break;
            // Stored as the position in the list 4:3, 16:10, 16:9, not as a ratio.
            if (!std::strcmp(v, "4:3")) c.options.aspect = 0;
            else if (!std::strcmp(v, "16:10")) c.options.aspect = 1;
            else if (!std::strcmp(v, "16:9")) c.options.aspect = 2;
            else c.error = "bad --aspect (use 4:3, 16:10 or 16:9)";
        } else if (!std::strcmp(a, "--log")) {
            const char* v = value(i, a);
            if (!v) break;
            // Names and numbers mean the same level. Without the option logLevel stays at -1,
            // which is none of these.
            if (!std::strcmp(v, "debug") || !std::strcmp(v, "0")) c.logLevel = 0;
            else if (!std::strcmp(v, "info") || !std::strcmp(v, "1")) c.logLevel = 1;
            else if (!std::strcmp(v, "error") || !std::strcmp(v, "2")) c.logLevel = 2;
            else c.error = "bad --log (use debug, info or error)";
        } else if (!std::strcmp(a, "--record")) {
            if (const char* v = value(i, a)) c.recordFile = v;
        } else if (!std::strcmp(a, "--replay")) {
            if (const char* v = value(i, a)) c.replayFile = v;
        } else if (!std::strcmp(a, "--no-wait")) {
            c.options.wait = false;
        } else if (!std::strcmp(a, "--watch") || !std::strcmp(a, "--no-watch")) {
            // The third character is 'w' in "--watch" and 'n' in "--no-watch". Either one replaces
            // the field's default, and the last one given wins.
            c.options.watch = a[2] == 'w' ? 1 : 0;
        } else if (!std::strcmp(a, "--no-settings")) {
            // Marked above.
        } else if (a[0] == '-' && a[1]) {
            c.error = std::string("unknown option ") + a;
        } else if (c.options.demo.empty()) {
            c.options.demo = ToWide(a);
        } else {
            c.error = "only one demo can be played";
        }
    }
    return c;
}
