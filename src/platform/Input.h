// Window input through SDL2: physical keys become the framework's key codes, and the main
// context's step pumps SDL's events into key, pointer, controller and quit events. Every
// function here runs on the main context's thread, the one that owns the window.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "exec/Event.h"

// True when a display is named (DISPLAY or WAYLAND_DISPLAY) and SDL's video starts on it
// (StartSdlVideo: it then stays started). Without one a program runs headless: the framework
// runs the same, with no window pump.
bool HasDisplay();

// The key code of a physical key (SDL scancodes are positions on a US keyboard, whatever
// the layout); KEY_UNKNOWN for keys without one.
unsigned KeyCodeFromScancode(SDL_Scancode scancode);
// The other way round; SDL_SCANCODE_UNKNOWN for codes no key gives.
SDL_Scancode ScancodeFromKeyCode(unsigned code);

// Which keys are down, and the key events that follow from a press or a release.
class CKeyboardInput {
public:
    // A press (auto-repeats included) gives one key-down with the modifiers after the change.
    // Returns false when no event was posted.
    bool KeyDown(Event::EventContext* context, unsigned code);
    // A release gives a key-up only for a key that is down (Print Screen excepted).
    bool KeyUp(Event::EventContext* context, unsigned code);
    bool IsDown(unsigned code) const {
        return code < kKeyCodeCount && (down_[code / 8] >> (code % 8)) & 1;
    }
    uint32_t Modifiers() const { return modifiers_; }
    void Reset();

private:
    void Mark(unsigned code, bool down);

    uint8_t down_[(kKeyCodeCount + 7) / 8] = {};
    uint32_t modifiers_ = 0;
};

// Takes every waiting SDL event and posts what it means to the context: key events (a
// system key press of Enter or F4, with Alt down, gives none, so the window can switch mode
// or close), pointer and controller events, and the quit event for a close request.
void PumpSdlEvents(Event::EventContext* context);
// Forgets the keys and buttons held (a new window, a test).
void ResetSdlInput();
