/*
 * Turns a GDK key event into the key press the interface handles: a virtual key code, the typed
 * text and the Shift, Control and Alt states. The code comes from the event's key value, with a
 * second lookup by the physical key when that value has none. The text is always derived from the
 * event's own key value, so code and text can differ: Shift+1 on a US layout gives the code of 1
 * and the text "!".
 */
#include "desktop/gtk_keys.h"

namespace iplug::desktop {

using namespace igraphics;

int VirtualKeyOf(guint keyval) {
    // Both letter cases share one code, so Shift shows only in the flag: c and C both give kVK_A +
    // 2. The subtraction relies on each range running without gaps on both sides.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return kVK_A + static_cast<int>(keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return kVK_A + static_cast<int>(keyval - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return kVK_0 + static_cast<int>(keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return kVK_0 + static_cast<int>(keyval - GDK_KEY_KP_0);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return kVK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
    switch (keyval) {
        case GDK_KEY_BackSpace:
            return kVK_BACK;
        case GDK_KEY_Tab:
        // GTK reports Shift+Tab as this value on X11; without it, tabbing backwards would have no
        // code.
        case GDK_KEY_ISO_Left_Tab:
        case GDK_KEY_KP_Tab:
            return kVK_TAB;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return kVK_RETURN;
        case GDK_KEY_Escape:
            return kVK_ESCAPE;
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            return kVK_SPACE;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            return kVK_PRIOR;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            return kVK_NEXT;
        case GDK_KEY_End:
        case GDK_KEY_KP_End:
            return kVK_END;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home:
            return kVK_HOME;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return kVK_LEFT;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return kVK_UP;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return kVK_RIGHT;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return kVK_DOWN;
        case GDK_KEY_Insert:
        case GDK_KEY_KP_Insert:
            return kVK_INSERT;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            return kVK_DELETE;
        default:
            return kVK_NONE;
    }
}

IKeyPress KeyPressOf(const GdkEventKey& event) {
    int vk = VirtualKeyOf(event.keyval);
    if (vk == kVK_NONE) {
        // A layout that types no Latin letter (Cyrillic, Greek): the key as
        // the first layout names it.
        guint first = 0;
        GdkDisplay* display = event.window ? gdk_window_get_display(event.window) : gdk_display_get_default();
        // Group 0 with no modifiers asks for the unshifted key of the first layout, whichever
        // layout is active.
        if (display && gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display),
                                                event.hardware_keycode, GdkModifierType(0), 0, &first, nullptr,
                                                nullptr, nullptr)) {
            const int fallback = VirtualKeyOf(first);
            // Only letters and digits are taken from the fallback; otherwise the code stays
            // kVK_NONE, though the text is still filled in.
            if ((fallback >= kVK_A && fallback <= kVK_Z) || (fallback >= kVK_0 && fallback <= kVK_9)) vk = fallback;
        }
    }
    std::string text;
    const gunichar c = gdk_keyval_to_unicode(event.keyval);
    // Drops 0, which means no character, and control characters such as those of Backspace, Return
    // and Delete, which act through their codes. Ctrl+C still carries the text "c".
    if (c >= 0x20 && c != 0x7F) {
        char utf8[8] = {};
        // The conversion writes no terminator, so the returned byte count sets the length; it is
        // at most 6 and fits the buffer.
        text.assign(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    }
    return IKeyPress(std::move(text), vk, (event.state & GDK_SHIFT_MASK) != 0, (event.state & GDK_CONTROL_MASK) != 0,
                     (event.state & GDK_MOD1_MASK) != 0);
}

}  // namespace iplug::desktop
