#pragma once
// The interface's colours: the named palette every painter uses, and one
// colour per part role. Written A, R, G, B as everywhere in the interface.

#include "gfx/types.h"
#include "model/roles.h"

namespace tbxui {

using iplug::igraphics::IColor;

inline constexpr IColor kBg(255, 11, 11, 13);           // window background
inline constexpr IColor kPanel(255, 19, 19, 22);        // overlay boxes
inline constexpr IColor kRaised(255, 26, 26, 31);       // button and pill fill
inline constexpr IColor kRaised2(255, 34, 34, 40);      // hovered button and pill fill
inline constexpr IColor kLine(255, 38, 38, 44);         // outlines and separators
inline constexpr IColor kCell(255, 29, 29, 34);         // list items, slider tracks, small boxes
inline constexpr IColor kCellBeat(255, 39, 39, 46);     // the beat variant of kCell
inline constexpr IColor kStep(255, 43, 43, 51);         // empty step cell
inline constexpr IColor kStepBeat(255, 58, 58, 69);     // empty step cell that starts a group
inline constexpr IColor kOrange(255, 255, 138, 31);     // accent
inline constexpr IColor kInk(255, 237, 237, 239);       // main text
inline constexpr IColor kInk2(255, 168, 168, 176);      // secondary text
inline constexpr IColor kInk3(255, 142, 142, 152);      // tertiary text
inline constexpr IColor kInk4(255, 85, 85, 94);         // disabled text
inline constexpr IColor kRed(255, 225, 6, 0);           // primary buttons, active outlines, marks
inline constexpr IColor kRedHover(255, 255, 36, 20);    // hovered primary button
inline constexpr IColor kRedText(255, 255, 74, 61);     // text and icons of selected toggles
inline constexpr IColor kWarn(255, 232, 176, 75);       // warnings and busy states
inline constexpr IColor kOk(255, 99, 214, 155);         // success and on-state marks

// Colours of single widgets, kept here so that every colour has one home.
inline constexpr IColor kTipFill(255, 46, 46, 54);      // tooltip box
inline constexpr IColor kTipLine(255, 68, 68, 78);      // tooltip outline
inline constexpr IColor kPillLine(255, 46, 46, 53);     // header pill outline
inline constexpr IColor kDim(190, 0, 0, 0);             // behind a modal overlay
inline constexpr IColor kDimNotice(170, 0, 0, 0);       // behind the update notice, lighter

// The colour of a part by its role; a value beyond the roles takes the
// percussion colour.
constexpr IColor partColor(tbx::Role role) {
    using tbx::Role;
    switch (role) {
        case Role::Kick: return {255, 229, 50, 45};
        case Role::Clap:
        case Role::Snare:
        case Role::Rim:
        case Role::Snap:
        case Role::ClapFill:
        case Role::SnareFill:
        case Role::ReverseClap: return {255, 240, 162, 74};
        case Role::ClosedHat:
        case Role::OpenHat:
        case Role::ReverseHat: return {255, 95, 184, 232};
        case Role::Shaker:
        case Role::Ride:
        case Role::TambOverlay: return {255, 143, 217, 168};
        case Role::Crash: return {255, 232, 232, 236};
        default: return {255, 165, 148, 245};
    }
}

}  // namespace tbxui
