// The host help: how the loop meets a DAW, as one page of text. Static
// sections, wrapped into one box each frame; what does not fit a short
// window is left out rather than scrolled, so the page has one button only.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

// The box is 860 wide and the text 804, which leaves 28 on each side. dawHelpPanel draws from
// box.L + 28 to box.R - 28, so a change to one width has to reach the other and those offsets too.
constexpr float kBoxWidth = 860.f;
constexpr float kTextWidth = 804.f;     // the box less its margins
constexpr float kTextSize = 12.f;
constexpr float kFixedHeight = 108.f;   // title, Close and the margins
constexpr float kHeadingStep = 30.f;
constexpr float kLineStep = 18.f;
constexpr float kWindowMargin = 24.f;   // kept free around a box as tall as the window
constexpr float kBottomRoom = 30.f;     // an entry starting below the box's bottom less this is left out

// Heading and paragraphs point at string literals, so nothing here owns or frees text.
struct Section {
    const char* heading;
    std::vector<const char*> paragraphs;
};

const std::array<Section, 4>& sections() {
    // Built on the first call and then kept, so the returned reference stays good from frame to
    // frame. The array size has to match the sections listed: a missing one would have a null
    // heading, which dawHelpPanel would try to turn into a std::string.
    static const std::array<Section, 4> secs{{
        {"PLAY MODES (THIS BUTTON)",
         {"Plays with DAW: TAMBRIX plays its loop on the DAW's bars and sends its notes out as MIDI.",
          "Gated by notes: the same loop, but only while the DAW holds a note on TAMBRIX's channel (any note).",
          "Plays DAW notes: only the notes you draw play the parts (Kick C5, then up). The loop stays quiet.",
          "DAW play off: only TAMBRIX's own play button starts the loop.",
          "A project from before 0.9.8 that played with the DAW plays as it did: until the first DAW note as Plays "
          "with DAW, then Gated by notes. Pick a mode to change it."}},
        {"MUTE IN FL STUDIO",
         {"The Channel Rack switch stops the notes FL sends. A loop the plugin plays by itself is not a note, so FL "
          "can't stop it there.",
          "To mute TAMBRIX: the Mixer mute, or Output in this menu (your DAW can automate it), or Gated by notes "
          "with one long note across the pattern - then the Channel Rack switch mutes the loop."}},
        {"THE LOOP INTO FL STUDIO'S PIANO ROLL",
         {"Easiest: drag MIDI from TAMBRIX (bottom right) onto a pattern.",
          "Or Burn MIDI: in the plugin wrapper's settings (gear icon), MIDI, set an Output port number. Then "
          "right-click TAMBRIX in the Channel Rack, Burn MIDI to, New pattern (with Plays with DAW on).",
          "TAMBRIX never changes FL's Piano Roll by itself."}},
        {"NOTES AND MIDI FILES",
         {"Fixed notes: one note per kind of part (Kick C5, Clap C#5, Snare D5 ...). Compact: the parts from C5 up "
          "in their order. A part keeps its note when you make a new variation.",
          "Drop a .mid file onto TAMBRIX, or use Import MIDI file: its notes become the rhythm of the parts, "
          "locked, with no fills on top. Undo takes it back.",
          "Hosts that read plugin note names show the part names on the keys. If yours does not, this menu lists "
          "every note."}},
    }};
    return secs;
}

// One line as it is drawn: a heading, or one piece of a wrapped paragraph.
struct Entry {
    bool heading;
    std::string text;
};

}  // namespace

void Root::dawHelpPanel(IGraphics& g) {
    hits.clear();
    std::vector<Entry> entries;
    // The text is wrapped before the box is drawn because the box takes its height from the number
    // of lines. Four headings and 25 lines, say, give 108 + 120 + 450 = 678.
    float contentHeight = kFixedHeight;
    for (const Section& s : sections()) {
        entries.push_back({true, s.heading});
        contentHeight += kHeadingStep;
        for (const char* paragraph : s.paragraphs)
            for (std::string& line : wrap(g, kFont400, kTextSize, paragraph, kTextWidth)) {
                // The wrapping uses the font and size of the body style below; if they differed,
                // lines could run past the margin.
                entries.push_back({false, std::move(line)});
                contentHeight += kLineStep;
            }
    }

    OverlayFrame frame;
    frame.width = kBoxWidth;
    // In a window 600 high, a content height of 678 is cut to 576.
    frame.height = std::fmin(contentHeight, GetRECT().H() - kWindowMargin);
    frame.title = "DAW, MIDI AND MUTE";
    frame.titleRight = 160.f;
    const IRECT box = overlayFrame(g, frame);
    overlayClose(g, box, [this] { dawHelpOpen = false; });

    const IText heading = textStyle(kFont600, kTextSize, kInk2);
    const IText body = textStyle(kFont400, kTextSize, kInk);
    float y = box.T + 70.f;
    for (const Entry& e : entries) {
        // With the full height asked for, the last line starts 56 above the box's bottom (108 - 70
        // + 18), so nothing is dropped. Only a box cut short by the window ends the loop here.
        if (y > box.B - kBottomRoom) break;
        if (e.heading) {
            // The text takes the lower 18 of the heading's 30; the 12 above it set the section
            // apart.
            g.DrawText(heading, e.text, IRECT(box.L + 28.f, y + 12.f, box.R - 28.f, y + kHeadingStep));
            y += kHeadingStep;
        } else {
            g.DrawText(body, e.text, IRECT(box.L + 28.f, y, box.R - 28.f, y + kLineStep));
            y += kLineStep;
        }
    }
}

}  // namespace tbxui
