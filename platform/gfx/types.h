#pragma once
// The value types of the graphics layer: rectangles, colours, text styles,
// mouse modifiers, key presses and cursors. Everything here is in design
// coordinates (the 1280 x 760 layout the interface is written in); the
// graphics context scales it to device pixels.

#include <string>
#include <utility>

namespace iplug::igraphics {

// A rectangle: left, top, right, bottom. All four edges 0 is "empty": it
// contains no point, so a region that was never placed cannot be hit.
struct IRECT {
    float L = 0.f;
    float T = 0.f;
    float R = 0.f;
    float B = 0.f;

    constexpr IRECT() = default;
    constexpr IRECT(float l, float t, float r, float b) : L(l), T(t), R(r), B(b) {}

    constexpr float W() const { return R - L; }
    constexpr float H() const { return B - T; }
    constexpr float MW() const { return 0.5f * (L + R); }  // horizontal middle
    constexpr float MH() const { return 0.5f * (T + B); }  // vertical middle
    constexpr bool Empty() const { return L == 0.f && T == 0.f && R == 0.f && B == 0.f; }
    // Half-open: a point on the right or bottom edge lies in the neighbour,
    // so two rectangles that share an edge never both take a click.
    constexpr bool Contains(float x, float y) const {
        return !Empty() && L <= x && x < R && T <= y && y < B;
    }
    // Grown by `padding` on every side (shrunk when negative).
    constexpr IRECT GetPadded(float padding) const {
        return {L - padding, T - padding, R + padding, B + padding};
    }
    constexpr IRECT GetPadded(float l, float t, float r, float b) const { return {L + l, T + t, R + r, B + b}; }
    constexpr IRECT GetTranslated(float x, float y) const { return {L + x, T + y, R + x, B + y}; }
    constexpr IRECT GetScaled(float s) const { return {L * s, T * s, R * s, B * s}; }
    // The overlap; empty when there is none.
    constexpr IRECT Intersect(const IRECT& o) const {
        const float l = L > o.L ? L : o.L, t = T > o.T ? T : o.T;
        const float r = R < o.R ? R : o.R, b = B < o.B ? B : o.B;
        return (l < r && t < b) ? IRECT(l, t, r, b) : IRECT();
    }
    constexpr bool operator==(const IRECT&) const = default;
};

// A colour, alpha first, each 0..255, not premultiplied.
struct IColor {
    int A = 255;
    int R = 0;
    int G = 0;
    int B = 0;

    constexpr IColor() = default;
    constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
    constexpr IColor WithAlpha(int a) const { return {a, R, G, B}; }
    constexpr bool operator==(const IColor&) const = default;
};

inline constexpr IColor COLOR_TRANSPARENT(0, 0, 0, 0);
inline constexpr IColor COLOR_BLACK(255, 0, 0, 0);
inline constexpr IColor COLOR_WHITE(255, 255, 255, 255);
// The faint shade the layer gives its own furniture (the corner resizer) at rest.
inline constexpr IColor COLOR_TRANSLUCENT(10, 0, 0, 0);

enum class EAlign { Near, Center, Far };    // horizontal: left, centre, right
enum class EVAlign { Top, Middle, Bottom };  // vertical, by the face's ascent and descent

// How a text is drawn: the size (design units, as handed to the layer, not
// the interface's design size before its face factor), colour, font id (as
// given to IGraphics::LoadFont), alignment in the target rectangle, angle
// in degrees clockwise, and the colours a text entry opened with this style
// uses for its text and background.
struct IText {
    float mSize = 14.f;
    IColor mFGColor = COLOR_BLACK;
    std::string mFont;
    EAlign mAlign = EAlign::Center;
    EVAlign mVAlign = EVAlign::Middle;
    float mAngle = 0.f;
    IColor mTextEntryBGColor = COLOR_WHITE;
    IColor mTextEntryFGColor = COLOR_BLACK;

    IText() = default;
    IText(float size, const IColor& color, std::string font = {}, EAlign align = EAlign::Center,
          EVAlign valign = EVAlign::Middle, float angle = 0.f, const IColor& teBG = COLOR_WHITE,
          const IColor& teFG = COLOR_BLACK)
        : mSize(size), mFGColor(color), mFont(std::move(font)), mAlign(align), mVAlign(valign), mAngle(angle),
          mTextEntryBGColor(teBG), mTextEntryFGColor(teFG) {}
};

// The buttons and modifier keys of a mouse event: left, right, Shift,
// Control, Alt. (Control stands where another desktop has Command.)
struct IMouseMod {
    bool L = false;
    bool R = false;
    bool S = false;
    bool C = false;
    bool A = false;

    constexpr IMouseMod() = default;
    constexpr IMouseMod(bool l, bool r = false, bool s = false, bool c = false, bool a = false)
        : L(l), R(r), S(s), C(c), A(a) {}
    constexpr bool operator==(const IMouseMod&) const = default;
};

// Virtual key codes of our own set, numbered in the common desktop
// convention so that a letter is its ASCII capital and a digit its ASCII
// digit, whatever the keyboard layout types. A platform maps its own key
// symbols onto these; keys outside the set arrive as kVK_NONE with their text.
enum EVirtualKey : int {
    kVK_NONE = 0,
    kVK_BACK = 0x08,
    kVK_TAB = 0x09,
    kVK_RETURN = 0x0D,
    kVK_ESCAPE = 0x1B,
    kVK_SPACE = 0x20,
    kVK_PRIOR = 0x21,  // page up
    kVK_NEXT = 0x22,   // page down
    kVK_END = 0x23,
    kVK_HOME = 0x24,
    kVK_LEFT = 0x25,
    kVK_UP = 0x26,
    kVK_RIGHT = 0x27,
    kVK_DOWN = 0x28,
    kVK_INSERT = 0x2D,
    kVK_DELETE = 0x2E,
    kVK_0 = '0',
    kVK_9 = '9',
    kVK_A = 'A',
    kVK_C = 'C',
    kVK_X = 'X',
    kVK_Z = 'Z',
    kVK_F1 = 0x70,
    kVK_F12 = 0x7B,
};
// Letters and digits between the named ends: kVK_A + 1 is B, and so on.

// One key press or release: the text it types (UTF-8, empty for keys that
// type none), its virtual key and the modifiers held.
struct IKeyPress {
    std::string utf8;
    int VK = kVK_NONE;
    bool S = false;
    bool C = false;
    bool A = false;

    IKeyPress() = default;
    IKeyPress(std::string text, int vk, bool s = false, bool c = false, bool a = false)
        : utf8(std::move(text)), VK(vk), S(s), C(c), A(a) {}
};

// The mouse pointer's shapes a control may ask for.
enum class ECursor {
    ARROW,
    IBEAM,
    WAIT,
    CROSS,
    UPARROW,
    SIZENWSE,
    SIZENESW,
    SIZEWE,
    SIZENS,
    SIZEALL,
    INO,  // not allowed
    HAND,
    HELP,
};

}  // namespace iplug::igraphics
