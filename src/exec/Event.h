// The event framework: the application owns no main loop. Event contexts, each with its own
// queues, handlers per event type, timers and clock, are run one step at a time by the
// worker pool; the main context is pinned to one worker thread, which also pumps the
// window's input and runs everything that touches the window and the device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Priority.h"

// Event types. The payload sizes are fixed per type unless marked variable (EventPayloadSize).
enum : unsigned {
    EVENT_TICK = 1,             // uint32 elapsed milliseconds (0 to 600000)
    EVENT_IDLE = 2,             // uint32 elapsed milliseconds; extra: the EventWakeRecord
    EVENT_START = 4,            // variable: uint64 file time, uint32 tick, uint32 0 [, 8 more]
    EVENT_QUIT = 6,             // no payload; posting it closes the queue
    EVENT_WAKE_CHANGED = 7,     // new value0, value1, old value0, value1
    EVENT_PAD_DOWN = 10,        // controller index, button bits
    EVENT_PAD_UP = 11,          // controller index, button bits
    EVENT_PAD_CONNECTION = 12,  // controller index, state (1 connected, 0 gone)
    EVENT_PAD_LEFT_STICK = 13,  // controller index, x, y (floats)
    EVENT_PAD_RIGHT_STICK = 14,
    EVENT_PAD_LEFT_TRIGGER = 15,  // controller index, value (float)
    EVENT_PAD_RIGHT_TRIGGER = 16,
    EVENT_KEY_DOWN = 26,        // EventKey
    EVENT_KEY_UP = 27,          // EventKey
    EVENT_POINTER_MOVE = 29,    // EventPointer
    EVENT_POINTER_DOWN = 30,    // EventPointer
    EVENT_POINTER_LEAVE = 31,   // no payload
    EVENT_POINTER_UP = 32,      // EventPointer
    EVENT_POINTER_WHEEL = 33,   // EventPointer, value: wheel steps of 120
    EVENT_POINTER_DOUBLE = 34,  // EventPointer, value: click count
    EVENT_READY = 39,           // after the start of an embedded context
    EVENT_WAIT_CONDITION = 41,  // uint32 condition bit (injected queue only)
    EVENT_WAKE_RECORD = 42,     // value0, value1 (never delivered to the own handlers)
};

constexpr unsigned kEventHandlerTypes = 41;  // handlers exist for types 0 to 40
constexpr unsigned kEventMaxType = 42;
constexpr uint32_t kEventVariableSize = 0xFFFFFFFF;
// The longest tick and the longest a context sleeps with nothing to do.
constexpr uint32_t kEventMaxElapsedMs = 600000;
constexpr uint32_t kEventKeyRepeat = 0x4000;

// Key codes: physical keys, independent of the keyboard layout.
enum : unsigned {
    KEY_ALT = 0,
    KEY_CONTROL = 1,
    KEY_SHIFT = 2,
    KEY_QUOTE = 3,
    KEY_BACKSLASH = 4,
    KEY_CAPS_LOCK = 5,
    KEY_COMMA = 6,
    KEY_MINUS = 7,
    KEY_EQUALS = 8,
    KEY_ESCAPE = 9,
    KEY_LEFT_BRACKET = 10,
    KEY_NUM_LOCK = 11,
    KEY_PERIOD = 12,
    KEY_RIGHT_BRACKET = 13,
    KEY_SEMICOLON = 14,
    KEY_SLASH = 15,
    KEY_PRINT_SCREEN = 16,
    KEY_GRAVE = 17,
    KEY_BACKSPACE = 18,
    KEY_DELETE = 19,
    KEY_ENTER = 20,
    KEY_SPACE = 21,
    KEY_TAB = 22,
    KEY_END = 23,
    KEY_HOME = 24,
    KEY_INSERT = 25,
    KEY_PAGE_DOWN = 26,
    KEY_PAGE_UP = 27,
    KEY_DOWN = 28,
    KEY_LEFT = 29,
    KEY_RIGHT = 30,
    KEY_UP = 31,
    KEY_F1 = 32,  // to KEY_F12 = 43
    KEY_F4 = 35,
    KEY_F12 = 43,
    KEY_0 = 48,  // digits 48 to 57
    KEY_A = 65,  // letters 65 to 90
    KEY_Q = 81,
    KEY_PAD_PLUS = 91,
    KEY_PAD_DECIMAL = 92,
    KEY_PAD_DIVIDE = 93,
    KEY_PAD_MULTIPLY = 94,
    KEY_PAD_0 = 95,  // keypad digits 95 to 104
    KEY_PAD_4 = 99,
    KEY_PAD_5 = 100,
    KEY_PAD_6 = 101,
    KEY_PAD_9 = 104,
    KEY_PAD_ENTER = 105,
    KEY_PAD_MINUS = 106,
    KEY_KANA = 112,
    KEY_HANJA = 113,
    KEY_RIGHT_ALT = 114,
    KEY_RIGHT_CONTROL = 115,
    KEY_UNKNOWN = 116,
};
constexpr unsigned kKeyCodeCount = 117;

// Modifier bits: bit k while the key with code k (Alt, Control, Shift) is down.
enum : uint32_t { MOD_ALT = 1, MOD_CONTROL = 2, MOD_SHIFT = 4 };

struct EventKey {
    uint32_t code;
    uint32_t repeat;  // kEventKeyRepeat when the key was already down (and always on key up)
    uint32_t modifiers;
};

struct EventPointer {
    uint32_t button;  // 1 left, 2 middle, 3 right, 4 and 5 the side buttons; 0 for moves
    int32_t x;
    int32_t y;
    uint32_t buttons;  // bit (button - 1) while that button is down
    uint32_t modifiers;
    int32_t value;
};

// Handed to idle handlers, which may lower the timeout or fill the two values.
struct EventWakeRecord {
    uint32_t value0;
    uint32_t value1;
    uint32_t timeoutMs;
};

namespace Event {

class EventContext;
struct HandlerRecord;

// What a handler receives, with the payload pointer as second argument.
struct EventRecord {
    uint32_t flags;  // EVENT_FLAG_*
    uint32_t type;
    uint32_t size;   // payload size
    uint32_t* stop;  // set *stop = 1 to stop delivery to later handlers
    void* extra;     // the record's extra bytes; for the idle event, the EventWakeRecord
};

using Handler = void (*)(const EventRecord& event, const void* payload);

// One-shot timers of a context, due on the context's own clock. A due timer is removed and
// freed before its callback runs with the user value and its lateness in seconds.
class CITimer {
public:
    using Callback = void (*)(void* user, float lateSeconds);
    struct Timer : TPriorityLink {
        uint32_t time = 0;  // due, on the context's clock counter
        Callback callback = nullptr;
        void* user = nullptr;
    };
};

}  // namespace Event

enum : uint32_t {
    EVENT_FLAG_INJECTED = 1,  // came from the injected queue (a replay)
    EVENT_FLAG_LIVE = 2,      // came from the event queue: posted by a thread or the window
};

// Fixed payload size of a type, or kEventVariableSize; 0 for types above kEventMaxType.
uint32_t EventPayloadSize(unsigned type);

// Starts the framework, creates the main context whose start event runs mainRoutine on the
// main context's pinned worker thread, and waits until the framework ends. Returns 0. A
// thread that already belongs to a context returns at once.
int RunEventFramework(void (*mainRoutine)());

// The calling thread's context, or null.
Event::EventContext* CurrentEventContext();

// Types 0 to 40 (null otherwise). Handlers run in list order; a negative order key keeps a
// handler behind every ordinary one. Call on the context's own thread, or before it runs.
Event::HandlerRecord* RegisterHandler(Event::EventContext* context, unsigned type,
                                      Event::Handler handler, int32_t order = 0);
void RemoveHandler(Event::HandlerRecord* handler);

// Queues an event for the context (null: the calling thread's); any thread. Returns 1, or 0
// when the queue is closed (a quit event was posted) or the payload size does not fit the
// type (logged). For variable-size types the extra bytes become part of the payload.
int PostEvent(Event::EventContext* context, unsigned type, const void* payload, uint32_t size,
              const void* extra = nullptr, uint32_t extraSize = 0, bool recorded = false);
// Queues an event into the injected queue, as a replay does; any thread.
int InjectEvent(Event::EventContext* context, unsigned type, const void* payload, uint32_t size);

// Asks every context to end: each delivers one quit event on its next step, and the
// framework ends when the last one has gone. Nothing happens when called from an embedded
// context.
void RequestExit();
// Called once when the main context goes, before shutdown begins.
void SetPreExitCallback(void (*callback)());

// An embedded context: it starts itself (start event, then the ready event) and is not
// ended by RequestExit from its own thread. With a parent it is stepped after the parent
// (create it on the parent's thread); otherwise the workers run it. startHandler, if any,
// is its start-event handler.
Event::EventContext* CreateEventContext(Event::EventContext* parent, Event::Handler startHandler);
// Makes an embedded context deliver its quit event and end.
void RequestContextQuit(Event::EventContext* context);

// Condition bits 0 to 31 that an injected EVENT_WAIT_CONDITION waits for; any thread.
void SetEventCondition(Event::EventContext* context, unsigned bit);

// Timers on the context's clock; call on the context's own thread.
Event::CITimer::Timer* AddEventTimer(Event::EventContext* context, uint32_t delayMs,
                                     Event::CITimer::Callback callback, void* user);
void CancelEventTimer(Event::EventContext* context, Event::CITimer::Timer* timer);

// The context's clock counter (milliseconds) and flags (CONTEXT_*).
uint32_t EventContextTime(Event::EventContext* context);
uint32_t EventContextFlags(Event::EventContext* context);
enum : uint32_t {
    CONTEXT_MAIN = 1,
    CONTEXT_EMBEDDED = 4,
    CONTEXT_QUIT_REQUESTED = 0x10,
    CONTEXT_STARTED = 0x40,
    CONTEXT_ENDED = 0x80,
    CONTEXT_DELIVERING_INJECTED = 0x100,
    CONTEXT_DELIVERING_LIVE = 0x200,
    CONTEXT_THROTTLED = 0x400,
    CONTEXT_READY = 0x800,
};

// Recording and replay of the main context; set before RunEventFramework. A null path turns
// them off.
// Writes an "rtve" recording (version 2) of every event the main context processes, when it ends.
void SetEventRecordFile(const char* path);
// Reads and checks a recording; false (logged) when missing or damaged. Its events are
// injected into the next main context, at the pace at which they were recorded.
bool SetEventReplayFile(const char* path);

// Receives the recorded bytes of a context as they are flushed after each step.
class IEventRecordStream {
public:
    virtual ~IEventRecordStream() = default;
    virtual void Write(const void* data, size_t size) = 0;
};
// The stream stays the caller's; null detaches. Call on the context's own thread.
void SetEventRecordStream(Event::EventContext* context, IEventRecordStream* stream);

// Window pump of the main context: called on its pinned thread at the start of every step.
void SetWindowPump(void (*pump)(Event::EventContext* context));
