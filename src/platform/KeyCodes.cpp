/*
 * Translates between SDL scancodes and key codes, in both directions by binary search. The table
 * kByScancode is the single source: it is sorted by scancode, checked at compile time and searched
 * directly for the forward lookup. The reverse lookup searches a copy sorted by key code, built on
 * first use. Since two keys may share a code, a round trip can end on another key: right Shift
 * gives KEY_SHIFT, which comes back as left Shift.
 */
#include <algorithm>
#include <iterator>

#include "platform/Input.h"

namespace {

// Both values are stored in 16 bits, but the lookups compare them as unsigned without narrowing
// the argument, so an oversized input finds no row instead of wrapping onto a real one.
struct KeyPair {
    uint16_t scancode;
    uint16_t code;
};

// Physical keys and their codes. The keypad's digit keys give their own codes whatever
// Num Lock says, and the right-hand Control and Alt differ from the left-hand ones, while
// both Shift keys are one.
constexpr KeyPair kByScancode[] = {
    {SDL_SCANCODE_A, 65},
    {SDL_SCANCODE_B, 66},
    {SDL_SCANCODE_C, 67},
    {SDL_SCANCODE_D, 68},
    {SDL_SCANCODE_E, 69},
    {SDL_SCANCODE_F, 70},
    {SDL_SCANCODE_G, 71},
    {SDL_SCANCODE_H, 72},
    {SDL_SCANCODE_I, 73},
    {SDL_SCANCODE_J, 74},
    {SDL_SCANCODE_K, 75},
    {SDL_SCANCODE_L, 76},
    {SDL_SCANCODE_M, 77},
    {SDL_SCANCODE_N, 78},
    {SDL_SCANCODE_O, 79},
    {SDL_SCANCODE_P, 80},
    {SDL_SCANCODE_Q, 81},
    {SDL_SCANCODE_R, 82},
    {SDL_SCANCODE_S, 83},
    {SDL_SCANCODE_T, 84},
    {SDL_SCANCODE_U, 85},
    {SDL_SCANCODE_V, 86},
    {SDL_SCANCODE_W, 87},
    {SDL_SCANCODE_X, 88},
    {SDL_SCANCODE_Y, 89},
    {SDL_SCANCODE_Z, 90},
    {SDL_SCANCODE_1, 49},
    {SDL_SCANCODE_2, 50},
    {SDL_SCANCODE_3, 51},
    {SDL_SCANCODE_4, 52},
    {SDL_SCANCODE_5, 53},
    {SDL_SCANCODE_6, 54},
    {SDL_SCANCODE_7, 55},
    {SDL_SCANCODE_8, 56},
    {SDL_SCANCODE_9, 57},
    {SDL_SCANCODE_0, 48},
    {SDL_SCANCODE_RETURN, KEY_ENTER},
    {SDL_SCANCODE_ESCAPE, KEY_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE},
    {SDL_SCANCODE_TAB, KEY_TAB},
    {SDL_SCANCODE_SPACE, KEY_SPACE},
    {SDL_SCANCODE_MINUS, KEY_MINUS},
    {SDL_SCANCODE_EQUALS, KEY_EQUALS},
    {SDL_SCANCODE_LEFTBRACKET, KEY_LEFT_BRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, KEY_RIGHT_BRACKET},
    {SDL_SCANCODE_BACKSLASH, KEY_BACKSLASH},
    {SDL_SCANCODE_NONUSHASH, KEY_BACKSLASH},  // the same key position on ISO keyboards
    {SDL_SCANCODE_SEMICOLON, KEY_SEMICOLON},
    {SDL_SCANCODE_APOSTROPHE, KEY_QUOTE},
    {SDL_SCANCODE_GRAVE, KEY_GRAVE},
    {SDL_SCANCODE_COMMA, KEY_COMMA},
    {SDL_SCANCODE_PERIOD, KEY_PERIOD},
    {SDL_SCANCODE_SLASH, KEY_SLASH},
    {SDL_SCANCODE_CAPSLOCK, KEY_CAPS_LOCK},
    {SDL_SCANCODE_F1, 32},
    {SDL_SCANCODE_F2, 33},
    {SDL_SCANCODE_F3, 34},
    {SDL_SCANCODE_F4, 35},
    {SDL_SCANCODE_F5, 36},
    {SDL_SCANCODE_F6, 37},
    {SDL_SCANCODE_F7, 38},
    {SDL_SCANCODE_F8, 39},
    {SDL_SCANCODE_F9, 40},
    {SDL_SCANCODE_F10, 41},
    {SDL_SCANCODE_F11, 42},
    {SDL_SCANCODE_F12, 43},
    {SDL_SCANCODE_PRINTSCREEN, KEY_PRINT_SCREEN},
    {SDL_SCANCODE_INSERT, KEY_INSERT},
    {SDL_SCANCODE_HOME, KEY_HOME},
    {SDL_SCANCODE_PAGEUP, KEY_PAGE_UP},
    {SDL_SCANCODE_DELETE, KEY_DELETE},
    {SDL_SCANCODE_END, KEY_END},
    {SDL_SCANCODE_PAGEDOWN, KEY_PAGE_DOWN},
    {SDL_SCANCODE_RIGHT, KEY_RIGHT},
    {SDL_SCANCODE_LEFT, KEY_LEFT},
    {SDL_SCANCODE_DOWN, KEY_DOWN},
    {SDL_SCANCODE_UP, KEY_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, KEY_NUM_LOCK},
    {SDL_SCANCODE_KP_DIVIDE, KEY_PAD_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, KEY_PAD_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, KEY_PAD_MINUS},
    {SDL_SCANCODE_KP_PLUS, KEY_PAD_PLUS},
    {SDL_SCANCODE_KP_ENTER, KEY_PAD_ENTER},
    {SDL_SCANCODE_KP_1, 96},
    {SDL_SCANCODE_KP_2, 97},
    {SDL_SCANCODE_KP_3, 98},
    {SDL_SCANCODE_KP_4, 99},
    {SDL_SCANCODE_KP_5, 100},
    {SDL_SCANCODE_KP_6, 101},
    {SDL_SCANCODE_KP_7, 102},
    {SDL_SCANCODE_KP_8, 103},
    {SDL_SCANCODE_KP_9, 104},
    {SDL_SCANCODE_KP_0, 95},
    {SDL_SCANCODE_KP_PERIOD, KEY_PAD_DECIMAL},
    {SDL_SCANCODE_LANG1, KEY_KANA},
    {SDL_SCANCODE_LANG2, KEY_HANJA},
    {SDL_SCANCODE_LCTRL, KEY_CONTROL},
    {SDL_SCANCODE_LSHIFT, KEY_SHIFT},
    {SDL_SCANCODE_LALT, KEY_ALT},
    {SDL_SCANCODE_RCTRL, KEY_RIGHT_CONTROL},
    {SDL_SCANCODE_RSHIFT, KEY_SHIFT},
    {SDL_SCANCODE_RALT, KEY_RIGHT_ALT},
};

// Demands strictly rising scancodes, so a scancode listed twice fails as well as one out of place.
constexpr bool SortedByScancode() {
    for (size_t i = 1; i < std::size(kByScancode); ++i)
        if (kByScancode[i - 1].scancode >= kByScancode[i].scancode) return false;
    return true;
}
// A new row belongs at its scancode's position, not beside related keys; a row out of order would
// make the binary search miss keys, so it stops the build here.
static_assert(SortedByScancode(), "the key table must stay sorted by scancode");

// The second copy, sorted by key code; for codes two keys share, the first key wins.
struct ByCode {
    // Sized from the source table, so a row added there needs no change here.
    KeyPair pairs[std::size(kByScancode)];
    size_t count = 0;
    ByCode() {
        for (const KeyPair& p : kByScancode) pairs[count++] = p;
        // Stability matters: rows with equal codes keep their scancode order, and the search lands
        // on the first of them. KEY_BACKSLASH therefore gives SDL_SCANCODE_BACKSLASH rather than
        // SDL_SCANCODE_NONUSHASH.
        std::stable_sort(pairs, pairs + count,
                         [](const KeyPair& a, const KeyPair& b) { return a.code < b.code; });
    }
};

const ByCode& CodeTable() {
    // Built on the first call and shared by later ones; the language makes this initialization
    // happen once even with several threads.
    static const ByCode table;
    return table;
}

}  // namespace

unsigned KeyCodeFromScancode(SDL_Scancode scancode) {
    auto it = std::lower_bound(
        std::begin(kByScancode), std::end(kByScancode), scancode,
        [](const KeyPair& p, SDL_Scancode s) { return p.scancode < static_cast<unsigned>(s); });
    // The search gives the first row not below the scancode, which may be another key's or the
    // end, so the end is ruled out before the row is read. Scancode 200, which has no row, lands
    // on left Control (224) and is turned down by the comparison.
    if (it == std::end(kByScancode) || it->scancode != static_cast<unsigned>(scancode))
        return KEY_UNKNOWN;
    return it->code;
}

SDL_Scancode ScancodeFromKeyCode(unsigned code) {
    const ByCode& t = CodeTable();
    auto it = std::lower_bound(t.pairs, t.pairs + t.count, code,
                               [](const KeyPair& p, unsigned c) { return p.code < c; });
    // A code without a row stops at the next higher code or at the end; both give the unknown
    // scancode.
    if (it == t.pairs + t.count || it->code != code) return SDL_SCANCODE_UNKNOWN;
    return static_cast<SDL_Scancode>(it->scancode);
}
