/*
 * Checks how SDL keyboard and mouse input becomes key codes and framework events. The KeyCodes
 * tests call the two mapping functions directly. The SdlPump tests first queue synthetic SDL
 * events and then call Run, which installs the pump, runs the framework until a quit ends it, and
 * returns what the handlers stored in g_log. The log, the pump hook and SDL's queue outlive a
 * single test, so the fixture resets them around it.
 */
#include "platform/Input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "../exec/EventTestUtil.h"

namespace {

// The table pins the numbers themselves, so renumbering a key fails here even if both mapping
// directions still agree. Left and right Shift share code 2, while the two Alt keys (0 and 114)
// and the two Control keys (1 and 115) stay distinct.
TEST(KeyCodes, PhysicalKeysGiveTheirCodes) {
    struct Case {
        SDL_Scancode scancode;
        unsigned code;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 9},
        {SDL_SCANCODE_SPACE, 21},
        {SDL_SCANCODE_LEFT, 29},
        {SDL_SCANCODE_RIGHT, 30},
        {SDL_SCANCODE_UP, 31},
        {SDL_SCANCODE_DOWN, 28},
        {SDL_SCANCODE_KP_4, 99},
        {SDL_SCANCODE_KP_6, 101},
        {SDL_SCANCODE_KP_0, 95},
        {SDL_SCANCODE_KP_9, 104},
        {SDL_SCANCODE_KP_5, 100},
        {SDL_SCANCODE_KP_PERIOD, 92},
        {SDL_SCANCODE_KP_ENTER, 105},
        {SDL_SCANCODE_RETURN, 20},
        {SDL_SCANCODE_KP_DIVIDE, 93},
        {SDL_SCANCODE_KP_MULTIPLY, 94},
        {SDL_SCANCODE_KP_MINUS, 106},
        {SDL_SCANCODE_KP_PLUS, 91},
        {SDL_SCANCODE_DELETE, 19},
        {SDL_SCANCODE_INSERT, 25},
        {SDL_SCANCODE_HOME, 24},
        {SDL_SCANCODE_END, 23},
        {SDL_SCANCODE_PAGEUP, 27},
        {SDL_SCANCODE_PAGEDOWN, 26},
        {SDL_SCANCODE_NUMLOCKCLEAR, 11},
        {SDL_SCANCODE_PRINTSCREEN, 16},
        {SDL_SCANCODE_LALT, 0},
        {SDL_SCANCODE_LCTRL, 1},
        {SDL_SCANCODE_LSHIFT, 2},
        {SDL_SCANCODE_RSHIFT, 2},
        {SDL_SCANCODE_RALT, 114},
        {SDL_SCANCODE_RCTRL, 115},
        {SDL_SCANCODE_A, 65},
        {SDL_SCANCODE_Z, 90},
        {SDL_SCANCODE_Q, 81},
        {SDL_SCANCODE_0, 48},
        {SDL_SCANCODE_1, 49},
        {SDL_SCANCODE_9, 57},
        {SDL_SCANCODE_F1, 32},
        {SDL_SCANCODE_F12, 43},
        {SDL_SCANCODE_APOSTROPHE, 3},
        {SDL_SCANCODE_BACKSLASH, 4},
        {SDL_SCANCODE_CAPSLOCK, 5},
        {SDL_SCANCODE_COMMA, 6},
        {SDL_SCANCODE_MINUS, 7},
        {SDL_SCANCODE_EQUALS, 8},
        {SDL_SCANCODE_LEFTBRACKET, 10},
        {SDL_SCANCODE_PERIOD, 12},
        {SDL_SCANCODE_RIGHTBRACKET, 13},
        {SDL_SCANCODE_SEMICOLON, 14},
        {SDL_SCANCODE_SLASH, 15},
        {SDL_SCANCODE_GRAVE, 17},
        {SDL_SCANCODE_BACKSPACE, 18},
        {SDL_SCANCODE_TAB, 22},
        {SDL_SCANCODE_LANG1, 112},
        {SDL_SCANCODE_LANG2, 113},
        // Keys without a code.
        {SDL_SCANCODE_UNKNOWN, 116},
        {SDL_SCANCODE_LGUI, 116},
        {SDL_SCANCODE_SCROLLLOCK, 116},
        {SDL_SCANCODE_F13, 116},
        {SDL_SCANCODE_NONUSBACKSLASH, 116},
        {SDL_SCANCODE_AUDIOPLAY, 116},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyCodeFromScancode(c.scancode), c.code) << SDL_GetScancodeName(c.scancode);
}

// Walks the whole scancode range, so it also covers scancodes that the table above does not name.
TEST(KeyCodes, BothDirectionsAgree) {
    std::set<unsigned> produced;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
        unsigned code = KeyCodeFromScancode(static_cast<SDL_Scancode>(s));
        // Must hold for unmapped scancodes too, since their code is also below the count.
        ASSERT_LT(code, kKeyCodeCount);
        if (code == KEY_UNKNOWN) continue;
        produced.insert(code);
        SDL_Scancode back = ScancodeFromKeyCode(code);
        ASSERT_NE(back, SDL_SCANCODE_UNKNOWN) << code;
        // The round trip is compared by code and not by scancode, because several scancodes may
        // share a code: both Shift keys give 2, and the way back can name just one of them.
        EXPECT_EQ(KeyCodeFromScancode(back), code);
    }
    // Every code of the table has a key: 0 to 43, the digits, the letters, the keypad,
    // and 112 to 115.
    std::set<unsigned> want;
    // The first element fixes the pair type for the braces after it. The ranges leave out 44 to
    // 47, 58 to 64 and 107 to 111, so a scancode mapped into one of those gaps fails the
    // comparison.
    for (auto [from, to] : {std::pair{0u, 43u}, {48u, 57u}, {65u, 90u}, {91u, 106u}, {112u, 115u}})
        for (unsigned c = from; c <= to; ++c) want.insert(c);
    EXPECT_EQ(produced, want);
    EXPECT_EQ(ScancodeFromKeyCode(KEY_LEFT), SDL_SCANCODE_LEFT);
    EXPECT_EQ(ScancodeFromKeyCode(KEY_PAD_4), SDL_SCANCODE_KP_4);
    EXPECT_EQ(ScancodeFromKeyCode(11), SDL_SCANCODE_NUMLOCKCLEAR);
    EXPECT_EQ(ScancodeFromKeyCode(KEY_UNKNOWN), SDL_SCANCODE_UNKNOWN);
    // A code far outside the table has to be answered with the unknown scancode and not read past
    // the end.
    EXPECT_EQ(ScancodeFromKeyCode(1000), SDL_SCANCODE_UNKNOWN);
}

// ---------------------------------------------------------------------------------------
// The pump, fed through SDL's own event queue (which needs no display).

EventLog g_log;

// Queues one key event. The modifier state is passed by the caller because a pushed event does not
// touch SDL's own keyboard state. SDL_PushEvent returns 1 when the event was queued, 0 when a
// filter dropped it and a negative number on failure, hence the exact comparison.
void PushKey(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym = SDLK_UNKNOWN,
             Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat;
    ev.key.keysym.scancode = scancode;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

void LogInput(const Event::EventRecord& e, const void* p) {
    g_log.Add(e, p);
}

class SdlPump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Removes events left in the queue or posted by the initialisation, which would otherwise
        // appear in the log ahead of the test's own.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        // What a release yields depends on the presses before it, so a key left down by an earlier
        // test must not carry over.
        ResetSdlInput();
        g_log.Clear();
    }
    void TearDown() override {
        // The pump is unhooked before the event subsystem it reads from is shut down.
        SetWindowPump(nullptr);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    // Everything pushed so far reaches the main context in its first step; the quit pushed
    // last is a close request and ends the framework.
    std::vector<SeenEvent> Run() {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        // Must be queued after the test's events: it ends the framework, so input behind it might
        // not be delivered.
        SDL_PushEvent(&quit);
        SetWindowPump(PumpSdlEvents);
        EXPECT_TRUE(RunFramework([] {
            for (unsigned type :
                 {EVENT_KEY_DOWN, EVENT_KEY_UP, EVENT_POINTER_MOVE, EVENT_POINTER_DOWN,
                  EVENT_POINTER_UP, EVENT_POINTER_WHEEL, EVENT_POINTER_LEAVE, EVENT_QUIT})
                RegisterHandler(nullptr, type, LogInput);
        }));
        return g_log.Events();
    }
};

// A key event reduced to the values the tests compare, with equality and a stream operator so that
// gtest can compare vectors of them and print a mismatch.
struct Key {
    unsigned type, code, repeat, modifiers;
    bool operator==(const Key& o) const {
        return type == o.type && code == o.code && repeat == o.repeat && modifiers == o.modifiers;
    }
};
std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << "{" << k.type << ", " << k.code << ", " << k.repeat << ", " << k.modifiers << "}";
}

// Picks the key events out of the log and drops the rest, including the closing quit. The payload
// is three 32-bit words, 12 bytes: code, repeat flag and modifiers, in that order.
std::vector<Key> Keys(const std::vector<SeenEvent>& events) {
    std::vector<Key> keys;
    for (const auto& e : events)
        if (e.type == EVENT_KEY_DOWN || e.type == EVENT_KEY_UP) {
            EXPECT_EQ(e.payload.size(), 12u);
            keys.push_back({e.type, PayloadU32(e, 0), PayloadU32(e, 1), PayloadU32(e, 2)});
        }
    return keys;
}

// Short names that keep the expected tables below readable.
constexpr unsigned D = EVENT_KEY_DOWN, U = EVENT_KEY_UP, R = kEventKeyRepeat;

TEST_F(SdlPump, KeysRepeatsAndModifiers) {
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    PushKey(SDL_KEYUP, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    // An auto-repeat is a key-down of a key that is down.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_SPACE, SDLK_SPACE);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_NONE, 1);
    PushKey(SDL_KEYUP, SDL_SCANCODE_SPACE, SDLK_SPACE);
    // Shift and Control set their bits; the right Control is a key of its own.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LSHIFT);
    // Adds no modifier bit: the expected entry is {D, 115, 0, 4}, still Shift alone. The left
    // Control after it raises the value to 6, which is 4 for Shift plus 2 for Control.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_LSHIFT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LSHIFT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_LEFT, SDLK_LEFT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    PushKey(SDL_KEYUP, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
    // The keypad's 4 and 6 are the same keys with Num Lock off or on.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_KP_4, SDLK_LEFT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_KP_4, SDLK_LEFT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_KP_6, SDLK_KP_6, KMOD_NUM);
    PushKey(SDL_KEYUP, SDL_SCANCODE_KP_6, SDLK_KP_6, KMOD_NUM);
    // On a French layout the key labelled A sits where the US Q is.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_a);
    PushKey(SDL_KEYUP, SDL_SCANCODE_Q, SDLK_a);
    // A release of a key that was never pressed gives nothing.
    PushKey(SDL_KEYUP, SDL_SCANCODE_RIGHT, SDLK_RIGHT);

    // Releases carry the repeat flag as well, since the key was down before them. A modifier's own
    // event already shows the state after it: pressing Shift reports 4, and releasing it while the
    // left Control is held reports 2. The stray release of the right arrow, code 30, has no entry.
    std::vector<Key> want = {
        {D, 9, 0, 0},   {U, 9, R, 0},   {D, 21, 0, 0},  {D, 21, R, 0}, {U, 21, R, 0},
        {D, 2, 0, 4},   {D, 29, 0, 4},  {D, 115, 0, 4}, {D, 1, 0, 6},  {U, 2, R, 2},
        {U, 29, R, 2},  {U, 1, R, 0},   {U, 115, R, 0}, {D, 99, 0, 0}, {U, 99, R, 0},
        {D, 101, 0, 0}, {U, 101, R, 0}, {D, 81, 0, 0},  {U, 81, R, 0},
    };
    auto events = Run();
    EXPECT_EQ(Keys(events), want);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, unsigned(EVENT_QUIT));  // the close request
    EXPECT_EQ(events.back().flags, uint32_t(EVENT_FLAG_LIVE));
}

// Combinations that the window takes for itself must vanish from the key events on both press and
// release, while the Alt key that starts them is still reported.
TEST_F(SdlPump, AltEnterAndAltF4BelongToTheWindowAndPrintScreenReleaseStandsAlone) {
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_LALT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_LALT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_F5, SDLK_F5, KMOD_LALT);  // other keys still count
    PushKey(SDL_KEYUP, SDL_SCANCODE_F5, SDLK_F5, KMOD_LALT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_LALT, SDLK_LALT);
    // The right Alt is Alt for the window too.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_RALT, SDLK_RALT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4, KMOD_RALT);
    PushKey(SDL_KEYUP, SDL_SCANCODE_RALT, SDLK_RALT);
    // Without Alt, Enter and F4 are keys like others.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN);
    PushKey(SDL_KEYUP, SDL_SCANCODE_RETURN, SDLK_RETURN);
    PushKey(SDL_KEYUP, SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN);

    // F5 is code 36, counted from F1 at 32, and passes with the Alt bit 1 set. The right Alt is
    // reported as 114 without that bit, yet F4 is still withheld while it is held. The single
    // release of Print Screen comes out as a press and a release of code 16, so a handler that
    // waits for key-downs sees it.
    std::vector<Key> want = {
        {D, 0, 0, 1},   {D, 36, 0, 1}, {U, 36, R, 1}, {U, 0, R, 0},  {D, 114, 0, 0},
        {U, 114, R, 0}, {D, 20, 0, 0}, {U, 20, R, 0}, {D, 16, 0, 0}, {U, 16, R, 0},
    };
    EXPECT_EQ(Keys(Run()), want);
}

TEST_F(SdlPump, PointerEventsCarryTheirSizeAndButtons) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.x = 10;
    ev.motion.y = 20;
    SDL_PushEvent(&ev);
    ev = {};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.button = SDL_BUTTON_RIGHT;
    ev.button.clicks = 1;
    ev.button.x = 11;
    ev.button.y = 21;
    SDL_PushEvent(&ev);
    // The rest of the record is reused, so the release has the same button and position as the
    // press.
    ev.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&ev);
    ev = {};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_LEAVE;
    SDL_PushEvent(&ev);

    auto events = Run();
    // Four pointer events and the quit that Run adds. This has to be fatal, as the lines below
    // index into the vector.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].type, unsigned(EVENT_POINTER_MOVE));
    EXPECT_EQ(events[1].type, unsigned(EVENT_POINTER_DOWN));
    EXPECT_EQ(events[2].type, unsigned(EVENT_POINTER_UP));
    EXPECT_EQ(events[3].type, unsigned(EVENT_POINTER_LEAVE));
    EXPECT_EQ(events[3].payload.size(), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(events[i].payload.size(), sizeof(EventPointer));
    // The payload is a plain byte buffer, so it is copied into typed structs instead of being read
    // through a cast pointer. The sizes were checked just before.
    EventPointer down, up;
    memcpy(&down, events[1].payload.data(), sizeof(down));
    memcpy(&up, events[2].payload.data(), sizeof(up));
    EXPECT_EQ(down.button, 3u);
    EXPECT_EQ(down.x, 11);
    EXPECT_EQ(down.y, 21);
    // The mask has one bit per button: button 3 gives 1 << 2 = 4. It shows the state after the
    // event, so the press includes its own button and the release no longer does.
    EXPECT_EQ(down.buttons, 4u);  // the right button is down
    EXPECT_EQ(up.button, 3u);
    EXPECT_EQ(up.buttons, 0u);
}

TEST(Display, HeadlessWithoutADisplay) {
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    // Copied before the variables are unset, because the pointers from getenv may not stay valid
    // after the environment changes.
    std::string savedX = x11 ? x11 : "", savedW = wayland ? wayland : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(HasDisplay());
    // The old pointer is tested for null only. A variable that was not set stays unset instead of
    // coming back as an empty string.
    if (x11) setenv("DISPLAY", savedX.c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", savedW.c_str(), 1);
}

}  // namespace
