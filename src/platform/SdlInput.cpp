/*
 * Turns SDL's queued events into the program's own events for keyboard, pointer and game
 * controllers. PumpSdlEvents drains the queue and hands each event to a helper, which updates the
 * one shared SdlInput and posts the result to the given context. That state supplies what a single
 * SDL event lacks: the held buttons and modifiers, a stick's other axis, and the slot a controller
 * occupies. ResetSdlInput returns it to its initial values.
 */
#include <cmath>

#include "platform/Input.h"
#include "platform/SdlWindow.h"
#include "runtime/Log.h"

namespace {

constexpr unsigned kControllers = 4;

// The modifier codes are the lowest ones, up to KEY_SHIFT, so the code itself is the bit number:
// code 2 gives 4. Any higher code gives 0, which leaves the mask unchanged in Mark.
uint32_t ModifierBit(unsigned code) {
    return code <= KEY_SHIFT ? 1u << code : 0;
}

struct ControllerState {
    // SDL's instance id, which later events carry; it counts only while handle is set, because
    // PadRemoved leaves it behind.
    SDL_JoystickID id = -1;
    SDL_GameController* handle = nullptr;
    float axes[SDL_CONTROLLER_AXIS_MAX] = {};
};

// The input state of the window's thread.
struct SdlInput {
    CKeyboardInput keys;
    uint32_t buttons = 0;
    ControllerState pads[kControllers];
};

SdlInput& Input() {
    static SdlInput input;
    return input;
}

void PostPointer(Event::EventContext* ctx, unsigned type, uint32_t button, int32_t x, int32_t y,
                 int32_t value) {
    EventPointer p{button, x, y, Input().buttons, Input().keys.Modifiers(), value};
    PostEvent(ctx, type, &p, sizeof(p));
}

int PadIndex(SDL_JoystickID id) {
    for (unsigned i = 0; i < kControllers; ++i)
        if (Input().pads[i].handle && Input().pads[i].id == id) return static_cast<int>(i);
    return -1;
}

// SDL's "added" event carries a device index, while the later events carry an instance id, hence
// the lookup of the id once the device is open. The lowest free slot becomes the index the program
// sees; with all slots taken the device stays unopened and nothing is posted.
void PadAdded(Event::EventContext* ctx, int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    for (unsigned i = 0; i < kControllers; ++i) {
        ControllerState& pad = Input().pads[i];
        if (pad.handle) continue;
        pad.handle = SDL_GameControllerOpen(deviceIndex);
        if (!pad.handle) return;
        pad.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad.handle));
        // A slot is reused after a removal, and old axis values would make PadAxis swallow a first
        // motion that happens to equal them.
        for (float& a : pad.axes) a = 0;
        uint32_t payload[2] = {i, 1};
        PostEvent(ctx, EVENT_PAD_CONNECTION, payload, sizeof(payload));
        return;
    }
}

void PadRemoved(Event::EventContext* ctx, SDL_JoystickID id) {
    int i = PadIndex(id);
    if (i < 0) return;
    SDL_GameControllerClose(Input().pads[i].handle);
    Input().pads[i].handle = nullptr;
    uint32_t payload[2] = {static_cast<uint32_t>(i), 0};
    PostEvent(ctx, EVENT_PAD_CONNECTION, payload, sizeof(payload));
}

void PadAxis(Event::EventContext* ctx, SDL_JoystickID id, int axis, int16_t raw) {
    int i = PadIndex(id);
    if (i < 0 || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return;
    ControllerState& pad = Input().pads[i];
    // Each side is divided by its own limit, so that both ends are reached exactly: -32768 gives
    // -1 and 32767 gives 1.
    float value = raw < 0 ? raw / 32768.0f : raw / 32767.0f;
    if (pad.axes[axis] == value) return;  // posted only on change
    pad.axes[axis] = value;
    uint32_t index = static_cast<uint32_t>(i);
    switch (axis) {
        case SDL_CONTROLLER_AXIS_LEFTX:
        case SDL_CONTROLLER_AXIS_LEFTY:
        case SDL_CONTROLLER_AXIS_RIGHTX:
        case SDL_CONTROLLER_AXIS_RIGHTY: {
            bool left = axis <= SDL_CONTROLLER_AXIS_LEFTY;
            // A motion event names one axis, but the posted event carries both, the other from its
            // last stored value. SDL numbers each Y axis right after its X: a move of RIGHTY picks
            // RIGHTX, and x + 1 is RIGHTY again.
            int x = left ? SDL_CONTROLLER_AXIS_LEFTX : SDL_CONTROLLER_AXIS_RIGHTX;
            struct {
                uint32_t index;
                float x, y;
            } stick{index, pad.axes[x], pad.axes[x + 1]};
            PostEvent(ctx, left ? EVENT_PAD_LEFT_STICK : EVENT_PAD_RIGHT_STICK, &stick,
                      sizeof(stick));
            break;
        }
        default: {
            struct {
                uint32_t index;
                float value;
            } trigger{index, value};
            PostEvent(ctx,
                      axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? EVENT_PAD_LEFT_TRIGGER
                                                              : EVENT_PAD_RIGHT_TRIGGER,
                      &trigger, sizeof(trigger));
            break;
        }
    }
}

void PadButton(Event::EventContext* ctx, SDL_JoystickID id, int button, bool down) {
    int i = PadIndex(id);
    // The button becomes a bit of a 32-bit mask (button 3 gives 8), and a shift by 32 or more
    // would be undefined.
    if (i < 0 || button < 0 || button >= 32) return;
    uint32_t payload[2] = {static_cast<uint32_t>(i), 1u << button};
    PostEvent(ctx, down ? EVENT_PAD_DOWN : EVENT_PAD_UP, payload, sizeof(payload));
}

}  // namespace

void CKeyboardInput::Mark(unsigned code, bool down) {
    if (code >= kKeyCodeCount) return;
    // One bit per key: code 19 is bit 3 of byte 2.
    uint8_t bit = static_cast<uint8_t>(1u << (code % 8));
    if (down) {
        down_[code / 8] |= bit;
        modifiers_ |= ModifierBit(code);
    } else {
        down_[code / 8] &= static_cast<uint8_t>(~bit);
        modifiers_ &= ~ModifierBit(code);
    }
}

bool CKeyboardInput::KeyDown(Event::EventContext* context, unsigned code) {
    // Must be read before Mark, which would make every press look like a repeat. The modifiers are
    // read after it, so a modifier's own press already includes its bit.
    uint32_t repeat = IsDown(code) ? kEventKeyRepeat : 0;
    Mark(code, true);
    EventKey key{code, repeat, modifiers_};
    return PostEvent(context, EVENT_KEY_DOWN, &key, sizeof(key)) != 0;
}

bool CKeyboardInput::KeyUp(Event::EventContext* context, unsigned code) {
    // A release without a recorded press is dropped. This also swallows the release of an Enter or
    // F4 that PumpSdlEvents withheld.
    if (!IsDown(code)) {
        // Print Screen's press may never reach the window: its release stands for both.
        if (code != KEY_PRINT_SCREEN) return false;
        EventKey press{code, 0, modifiers_};
        PostEvent(context, EVENT_KEY_DOWN, &press, sizeof(press));
    }
    Mark(code, false);
    EventKey key{code, kEventKeyRepeat, modifiers_};
    return PostEvent(context, EVENT_KEY_UP, &key, sizeof(key)) != 0;
}

void CKeyboardInput::Reset() {
    for (uint8_t& b : down_) b = 0;
    modifiers_ = 0;
}

bool HasDisplay() {
    // With no display named, SDL is not started at all. After a success its video stays started
    // for the process.
    if (!NamedDisplay()) return false;
    char reason[256];
    if (!StartSdlVideo(reason, sizeof reason)) {
        LogMessage(LOG_INFO, "No display: %s", reason);
        return false;
    }
    return true;
}

// Forgets held keys and buttons and closes the controllers without posting any release or
// disconnection.
void ResetSdlInput() {
    SdlInput& in = Input();
    in.keys.Reset();
    in.buttons = 0;
    for (ControllerState& pad : in.pads) {
        if (pad.handle) SDL_GameControllerClose(pad.handle);
        pad = ControllerState();
    }
}

void PumpSdlEvents(Event::EventContext* context) {
    if (!context || !SDL_WasInit(SDL_INIT_EVENTS)) return;
    SdlInput& in = Input();
    // A close request can arrive both as a window event and as SDL_QUIT; the flag merges them into
    // one EVENT_QUIT, posted after all other events of this pump.
    bool quit = false;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
            case SDL_QUIT:
                quit = true;
                break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                if (ev.window.event == SDL_WINDOWEVENT_LEAVE)
                    PostEvent(context, EVENT_POINTER_LEAVE, nullptr, 0);
                break;
            case SDL_KEYDOWN: {
                unsigned code = KeyCodeFromScancode(ev.key.keysym.scancode);
                // Alt+Enter and Alt+F4 belong to the window (mode switch, close).
                bool alt = in.keys.IsDown(KEY_ALT) || in.keys.IsDown(KEY_RIGHT_ALT);
                if (alt && (code == KEY_ENTER || code == KEY_PAD_ENTER || code == KEY_F4)) break;
                in.keys.KeyDown(context, code);
                break;
            }
            case SDL_KEYUP:
                in.keys.KeyUp(context, KeyCodeFromScancode(ev.key.keysym.scancode));
                break;
            case SDL_MOUSEMOTION:
                // Motion carries the full button mask, so it also corrects a press or release that
                // was missed.
                in.buttons = ev.motion.state;
                PostPointer(context, EVENT_POINTER_MOVE, 0, ev.motion.x, ev.motion.y, 0);
                break;
            case SDL_MOUSEBUTTONDOWN:
                // SDL_BUTTON(n) is 1 << (n - 1), so button 3 sets 4. A second click is posted as
                // EVENT_POINTER_DOUBLE instead of EVENT_POINTER_DOWN, not in addition to it.
                in.buttons |= SDL_BUTTON(ev.button.button);
                PostPointer(context,
                            ev.button.clicks >= 2 ? EVENT_POINTER_DOUBLE : EVENT_POINTER_DOWN,
                            ev.button.button, ev.button.x, ev.button.y, ev.button.clicks);
                break;
            case SDL_MOUSEBUTTONUP:
                in.buttons &= ~SDL_BUTTON(ev.button.button);
                PostPointer(context, EVENT_POINTER_UP, ev.button.button, ev.button.x, ev.button.y,
                            ev.button.clicks);
                break;
            case SDL_MOUSEWHEEL: {
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
                // Only vertical scrolling is passed on, at 120 per unit: two units down (-2) give
                // -240.
                PostPointer(context, EVENT_POINTER_WHEEL, 0, x, y, ev.wheel.y * 120);
                break;
            }
            case SDL_CONTROLLERDEVICEADDED:
                PadAdded(context, ev.cdevice.which);
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                PadRemoved(context, ev.cdevice.which);
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                PadButton(context, ev.cbutton.which, ev.cbutton.button,
                          ev.type == SDL_CONTROLLERBUTTONDOWN);
                break;
            case SDL_CONTROLLERAXISMOTION:
                PadAxis(context, ev.caxis.which, ev.caxis.axis, ev.caxis.value);
                break;
            default:
                break;
        }
    }
    if (quit) PostEvent(context, EVENT_QUIT, nullptr, 0);
}
