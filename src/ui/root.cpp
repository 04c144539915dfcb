/*
 * Draws the window as a single iPlug control and turns mouse, drop, menu, typed and key input into
 * commands on the controller it shares with the rest of the program. Each Draw empties and refills
 * the list of clickable regions, and the mouse handlers refer to those regions by index, so an
 * index holds only as long as the list it came from. Drags gather their values in members while
 * the mouse moves, the release commits them, and endPress then clears them. Tick compares the
 * controller's state with the copies it last saw and asks for a redraw when something differs.
 */
#include "ui/root.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/fill_names.h"
#include "library/sound_ids.h"
#include "model/notes.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/snapshots.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr double kStatusSeconds = 6.0;     // a status sentence stays this long
constexpr double kHostFlashSeconds = 0.3;  // the host-note flash
constexpr float kFineDrag = 0.1f;          // Shift: ten times finer drags
constexpr float kRowsWheelStep = 30.f;     // design pixels per wheel step over the part rows
constexpr float kListWheelStep = 34.f;     // the overlays' lists
constexpr int kLastFillItem = 10;          // bar-fill menu: items 0..10 are the fill kinds
// Index 11 lies between the fill kinds and this item; OnPopupMenuSelection matches no branch for
// it and changes nothing.
constexpr int kNoFillItem = 12;
constexpr int kAutoFillItem = 13;
constexpr int kKeyItems = 13;              // "Off" and the twelve keys

// Whole numbers from drags: half away from zero.
int whole(float v) { return static_cast<int>(std::lround(v)); }

// The size test must come first: with a tail longer than the string, the unsigned subtraction
// would wrap to a huge position and compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Takes the path by value because it lowers the letters in place. Only A to Z are lowered, so
// "Beat.MID" matches while the other bytes of a UTF-8 name stay as they are.
bool isMidiPath(std::string path) {
    for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return endsWith(path, ".mid") || endsWith(path, ".midi");
}

// A valid index of an action list whose action is set.
void runAction(const Root::Actions& actions, int i) {
    // Separators and disabled items hold an empty function in the list. Calling one would throw
    // std::bad_function_call, so the slot is tested as well as the range.
    if (i >= 0 && i < static_cast<int>(actions.size()) && actions[static_cast<size_t>(i)])
        actions[static_cast<size_t>(i)]();
}

}  // namespace

// The arranged version is shown only while it has as many tracks as the loop being edited, so that
// a track index valid in one is valid in the other. The result refers into the controller and is
// not a copy.
const tbx::Loop& shownLoop(const tbx::Tambrix& core) {
    return core.played.arranged.tracks.size() == core.loop.tracks.size() ? core.played.arranged : core.loop;
}

Root::Root(const IRECT& bounds, tbx::Tambrix& controller)
    : IControl(bounds), core(controller), tapKeys_(std::make_shared<TapKeys>()) {
    tapKeys_->root = this;
}

// The key state is shared and can outlive this control. Clearing the back pointer makes HandleKey
// skip its calls on the control once it is gone.
Root::~Root() { tapKeys_->root = nullptr; }

// Seconds on the graphics clock while the control is attached, otherwise on the steady clock. The
// two need not start from the same zero, so compare only times taken from the same one.
double Root::now() const {
    if (const IGraphics* g = GetUI()) return g->NowMs() / 1000.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Regions and menus -----------------------------------------------------------

void Root::add(const IRECT& rect, Action onClick, std::string tooltipText) {
    // Drag and double-click handlers stay empty here, so press runs the click at mouse down
    // instead of waiting for the release.
    hits.push_back({rect, std::move(onClick), {}, std::move(tooltipText), {}});
}

void Root::menuItem(IPopupMenu& menu, Actions& actions, const std::string& text, Action action, bool marked,
                    bool enabled) {
    int flags = IPopupMenu::Item::kNoFlags;
    if (!enabled) flags |= IPopupMenu::Item::kDisabled;
    if (marked) flags |= IPopupMenu::Item::kChecked;
    menu.AddItem(text, flags);
    // Adds exactly one action per menu item, so that the chosen index can be used directly on the
    // action list. A disabled item still takes its place, with an empty function.
    actions.push_back(enabled ? std::move(action) : Action());
}

void Root::menuSep(IPopupMenu& menu, Actions& actions) {
    menu.AddSeparator();
    // A separator counts as an item in the menu's numbering. Without this empty slot the actions
    // after it would each run for the wrong item.
    actions.emplace_back();
}

// Searches from the back because regions added later belong to what was drawn later and so lies on
// top. Returns -1 when the point is in none of them.
int Root::hitAt(const std::vector<Hit>& list, float x, float y) {
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
        if (list[static_cast<size_t>(i)].rect.Contains(x, y)) return i;
    return -1;
}

// Compares whole rectangles, since indexes may differ from one frame to the next. It works as long
// as a widget is laid out at exactly the same place as in the last frame.
bool Root::isHovered(const IRECT& r) const { return !hoverRect_.Empty() && hoverRect_ == r; }

// ---- Mouse -------------------------------------------------------------------------

void Root::press(float x, float y) {
    pressed = -1;
    dragged = false;
    const int i = hitAt(hits, x, y);
    if (i < 0) return;
    // Stays set only for a region with a drag handler, or one with no handler at all. OnMouseDrag
    // and OnMouseUp go on from this index.
    pressed = i;
    const Hit& h = hits[static_cast<size_t>(i)];
    if (h.onDrag) return;  // its click waits for the release
    if (!h.onClick) return;
    // Cleared before the handler runs: the click is complete, and an index kept through a rebuilt
    // list could point the coming release at another region.
    pressed = -1;
    const Action onClick = h.onClick;  // the handler may rebuild the list
    onClick();
    SetDirty(false);
}

void Root::OnMouseDown(float x, float y, const IMouseMod& mod) {
    mouseMod = mod;
    press(x, y);
}

void Root::OnMouseDrag(float, float, float dX, float dY, const IMouseMod& mod) {
    if (pressed < 0 || pressed >= static_cast<int>(hits.size())) return;
    // A copy, so that the function stays alive even if its own call changes the region list.
    const auto onDrag = hits[static_cast<size_t>(pressed)].onDrag;
    if (!onDrag) return;
    // Set at the first movement, however small; from then on the release commits a value instead
    // of counting as a click.
    dragged = true;
    if (mod.S) {
        dX *= kFineDrag;
        dY *= kFineDrag;
    }
    // The handler receives only the vertical distance. The horizontal one must be stored before
    // the call so that the handler can read it there, already scaled for Shift.
    dragDX = dX;
    onDrag(dY);
    SetDirty(false);
}

void Root::OnMouseUp(float, float, const IMouseMod&) {
    // Regions without a drag handler had their click at mouse down, so only draggable ones have
    // anything left to do here.
    if (pressed >= 0 && pressed < static_cast<int>(hits.size()) && hits[static_cast<size_t>(pressed)].onDrag) {
        if (!dragged) {
            if (const Action onClick = hits[static_cast<size_t>(pressed)].onClick) onClick();
            if (dragSource >= 0) core.status = "Drag it onto a track in your DAW";
        } else {
            commitDrag();
        }
    }
    // Must follow commitDrag, which reads the very members that this clears.
    endPress();
    SetDirty(false);
}

void Root::commitDrag() {
    // One drag sets one member, so one command (or one pair) runs. The level,
    // pan and ZORVA drags applied their values live: the value from before
    // goes back first, so that the final command's undo entry holds it.
    if (!gainDragPart.empty()) {
        // For a level dragged from 80 to 95, the first call puts 80 back with false and the second
        // sets 95 with true, so the undo entry goes back to 80 and not to some value on the way.
        core.SetGainPct(gainDragPart, gainDragStart, false);
        core.SetGainPct(gainDragPart, gainDragValue, true);
    }
    if (!panDragPart.empty()) {
        core.SetPan(panDragPart, panDragStart, false);
        core.SetPan(panDragPart, panDragValue, true);
    }
    // Kinds 1 to 4 commit here and 5 to 8 in the second switch. Each kind appears in just one of
    // them, so no slider commits twice, and 0, the value at rest, matches neither.
    switch (sliderDragKind) {
        case 1: core.SetEnergy(whole(sliderDragValue), true); break;
        case 2: core.SetFeel(whole(sliderDragValue), true); break;
        case 3: core.SetSidechain(whole(sliderDragValue), true); break;
        case 4: core.SetRoom(whole(sliderDragValue), true); break;
        default: break;
    }
    if (!shapeDragPart.empty()) core.SetShape(shapeDragPart, shapeDragField, shapeDragValue, true);
    if (!procDragPart.empty()) core.SetProc(procDragPart, procDragField, procDragValue, true);
    // Tempo and swing land on whole numbers after a drag: 92.4 becomes 92 and 92.5 becomes 93.
    // Typed values keep their fraction.
    if (bpmDragging) core.SetBpm(static_cast<float>(whole(bpmDragValue)));
    if (swingDragging) core.SetSwingPct(static_cast<float>(whole(swingDragValue)), true);
    switch (sliderDragKind) {
        case 5: core.SetOwnShare(whole(sliderDragValue), true); break;
        case 6: core.SetDetail(whole(sliderDragValue), true); break;
        case 7: core.SetMutate(whole(sliderDragValue), true); break;
        case 8:
            // This slider also changed its value live, so it needs the same two steps as level and
            // pan: the starting value first, then the final one.
            core.SetZorva(static_cast<float>(zorvaDragStart), false);
            core.SetZorva(static_cast<float>(whole(sliderDragValue)), true);
            break;
        default: break;
    }
}

// Returns every drag marker to its idle value. commitDrag decides what to run by these names,
// flags and the slider kind, so one left set would be committed again by the next drag. The
// dragged numbers can stay, as they are read only while their marker is set.
void Root::endPress() {
    pressed = -1;
    dragged = false;
    dragSource = -1;
    dragStarted = false;
    gainDragPart.clear();
    panDragPart.clear();
    shapeDragPart.clear();
    procDragPart.clear();
    bpmDragging = false;
    swingDragging = false;
    sliderDragKind = 0;
}

void Root::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
    const int i = hitAt(hits, x, y);
    if (i >= 0 && hits[static_cast<size_t>(i)].onDoubleClick) {
        // No press is left open, so the release that follows a double click neither clicks nor
        // commits.
        pressed = -1;
        const Action onDouble = hits[static_cast<size_t>(i)].onDoubleClick;
        onDouble();
        SetDirty(false);
        return;
    }
    // A region without a double-click handler takes the second press as an ordinary one, so quick
    // repeated clicks on a button all count.
    OnMouseDown(x, y, mod);
}

void Root::OnMouseWheel(float x, float y, const IMouseMod&, float d) {
    // The two list offsets are limited only at zero here, so an infinite step would be stored as
    // an infinite offset.
    if (!std::isfinite(d)) return;
    if (core.kitStage == 2) {
        kitScroll = std::fmax(0.f, kitScroll - kListWheelStep * d);
    } else if (core.importState == tbx::Tambrix::ImportState::Review) {
        importScroll = std::fmax(0.f, importScroll - kListWheelStep * d);
    } else if (rowsView.Contains(x, y) && !overlayShown()) {
        // Rows hidden under an overlay stay where the user left them.
        const float s = rowsScroll - kRowsWheelStep * d;
        // The furthest offset is the content height less the view height, or 0 when everything
        // fits. With 900 of content in a view of 600, one step down from 290 asks for 320 and
        // stops at 300.
        rowsScroll = s < 0.f ? 0.f : std::fmin(s, std::fmax(0.f, rowsContentH - rowsView.H()));
    } else {
        return;
    }
    SetDirty(false);
}

// Has to list the same conditions as the chain of panels in Draw. If one is added there and not
// here, the wheel would scroll the part rows behind that panel.
bool Root::overlayShown() const {
    return core.kitStage != 0 || core.importState != tbx::Tambrix::ImportState::Idle || core.tapListening.load() ||
           soundMapOpen || librariesOpen || dawHelpOpen || tourStep >= 0 || updateNoticeOpen ||
           (!core.latest.empty() && (!core.noticeDismissed || core.installStage == 1 || core.installStage == 2));
}

void Root::OnMouseOver(float x, float y, const IMouseMod&) {
    // The position is stored even when the region is unchanged, because tooltip places its box by
    // it at the next redraw. A redraw is asked for only when another region comes under the
    // pointer.
    mouseX = x;
    mouseY = y;
    const int i = hitAt(hits, x, y);
    if (i == hovered) return;
    hovered = i;
    SetDirty(false);
}

void Root::OnMouseOut() {
    hovered = -1;
    SetDirty(false);
}

// ---- Drops -----------------------------------------------------------------------

void Root::OnDrop(float x, float y, const char* path) {
    if (path == nullptr) return;
    OnDropMultiple(x, y, {path});
}

void Root::OnDropMultiple(float, float, const std::vector<const char*>& given) {
    std::vector<std::string> paths;
    for (const char* p : given)
        if (p != nullptr && *p != '\0') paths.emplace_back(p);
    // New material is refused while an import or the kit panel is in progress, so a drop cannot
    // replace what the user is working on there.
    const bool idle = core.importState == tbx::Tambrix::ImportState::Idle && core.kitStage == 0;
    if (!paths.empty()) {
        // The first path decides for the whole drop. The check for the program's own file precedes
        // the MIDI check, so that a drag let go over this window is not imported back.
        if (core.IsOwnDragFile(paths.front())) {
            core.status = "That is TAMBRIX's own drag: drop it on a track of your DAW.";
        } else if (isMidiPath(paths.front())) {
            if (idle) {
                std::string message;
                core.ImportMidi(paths.front(), message);
                core.status = message;
            }
        } else if (idle) {
            // The offset belongs to the previous list; a new review has to start at its top.
            importScroll = 0.f;
            core.AnalyseImport(paths);
        }
    }
    SetDirty(false);
}

// ---- Menus and typed numbers --------------------------------------------------------

void Root::onFolderChosen(const std::string& fileName, const std::string& path,
                          const std::function<void(const std::string&)>& use) {
    // The full path is preferred and the name serves when there is none. With both empty there is
    // no folder to use, and the command does not run.
    const std::string folder = path.empty() ? fileName : path;
    if (folder.empty()) return;
    use(folder);
    SetDirty(false);
}

void Root::askFile(EFileAction action, const char* proposed, const char* extensions,
                   std::function<void(const std::string& path, std::string& message)> command) {
    IGraphics* ui = GetUI();
    if (ui == nullptr) return;
    ui->PromptForFile(action, proposed, "", extensions,
                      [this, command = std::move(command)](const std::string& path, const std::string&) {
                          // An empty path leaves both the command and the current status alone.
                          // Otherwise whatever the command wrote in its message becomes the
                          // status.
                          if (path.empty()) return;
                          std::string message;
                          command(path, message);
                          core.status = message;
                          SetDirty(false);
                      });
}

void Root::OnPopupMenuSelection(IPopupMenu* menu, int) {
    if (menu == nullptr) return;
    // The index is negative when nothing was picked, so each branch checks it before use. Menus
    // are told apart by their address, which means the menu passed in has to be the very object
    // that was opened.
    const int i = menu->GetChosenItemIdx();
    auto in = [i](size_t n) { return i >= 0 && i < static_cast<int>(n); };

    if (auto g = genreMenuStyles.find(menu); g != genreMenuStyles.end()) {
        if (in(g->second.size())) core.Build(g->second[static_cast<size_t>(i)], 0.f);
    } else if (menu == &addPartMenu) {
        if (in(addPartRoles.size())) core.AddTrack(addPartRoles[static_cast<size_t>(i)]);
    } else if (menu == &barFillMenu) {
        // The item number is cast straight to the enumeration, so the order of the menu items has
        // to match the order of the fill kinds.
        if (i >= 0 && i <= kLastFillItem) core.SetBarFill(barFillMenuBar, tbx::fillKey(static_cast<tbx::Fill>(i)));
        if (i == kNoFillItem) core.SetBarFill(barFillMenuBar, "none");
        if (i == kAutoFillItem) core.SetBarFill(barFillMenuBar, "");
    } else if (menu == &soundsMenu) {
        IGraphics* ui = GetUI();
        if (i == 0 && ui != nullptr) {
            ui->PromptForDirectory("", [this](const std::string& f, const std::string& p) {
                onFolderChosen(f, p, [this](const std::string& folder) { core.AnalyseImport({folder}); });
            });
        } else if (i == 1 && ui != nullptr) {
            ui->PromptForDirectory(core.libraryPath, [this](const std::string& f, const std::string& p) {
                onFolderChosen(f, p, [this](const std::string& folder) { core.ChooseLibrary(folder); });
            });
        } else if (i == 2) {
            librariesOpen = true;
        }
    } else if (menu == &pageEditMenu) {
        if (i == 0 || i == 1) core.SetPageEdits(i);
    } else if (menu == &keyMenu) {
        // Item 0, "Off", gives -1, and items 1 to 12 give the keys 0 to 11.
        if (in(kKeyItems)) core.SetKey(i - 1);
    } else if (menu == &dawMenu) {
        runAction(dawMenuActions, i);
    } else if (menu == &diagMenu) {
        runAction(diagMenuActions, i);
    } else if (menu == &pumpMenu) {
        runAction(pumpMenuActions, i);
    } else if (menu == &useLoopMenu) {
        if (i == 0 || i == 1) pickLoopFile(i == 1);
    } else if (menu != nullptr && menu == matchLoopSubmenu) {
        // The submenu's positions are positions in indexedLoops, so the list has to be in the same
        // order as when the menu was filled.
        if (in(indexedLoops.size())) core.MatchLoop(indexedLoops[static_cast<size_t>(i)].second);
    } else if (menu != nullptr && menu == kitLoopSubmenu) {
        if (in(indexedLoops.size())) {
            kitScroll = 0.f;
            core.LoopToKit(indexedLoops[static_cast<size_t>(i)].second);
        }
    } else if (!genreMenuSelected(menu, i)) {
        // The import item genre menus decline everything else; the type
        // menu's submenus come last.
        if (auto t = typeMenuIds.find(menu); t != typeMenuIds.end() && in(t->second.size()) && typeMenuItem >= 0 &&
                                             typeMenuItem < static_cast<int>(core.importReview.size()))
            retypeImportItem(typeMenuItem, t->second[static_cast<size_t>(i)]);
    }
    SetDirty(false);
}

void Root::OnTextEntryCompletion(const char* str, int) {
    if (str != nullptr && *str != '\0') {
        // Read as the standard conversion reads it: leading spaces skipped,
        // the longest number at the start, the rest ignored. No number, or
        // one beyond the float range, is ignored without a word.
        char* end = nullptr;
        // strtof sets errno on failure but does not reset it on success. An ERANGE left by an
        // earlier call would make a good number be refused.
        errno = 0;
        const float number = std::strtof(str, &end);
        // "128.5 bpm" gives 128.5, while "abc" leaves end at the start and is dropped. The finite
        // test is needed because strtof also reads "inf" and "nan" as numbers.
        if (end != str && errno != ERANGE && std::isfinite(number)) {
            switch (textEntryTarget) {
                case 2: core.SetZorva(number, true); break;
                case 1: core.SetSwingPct(number, true); break;
                default: core.SetBpm(number); break;
            }
        }
    }
    SetDirty(false);
}

// ---- Keys ------------------------------------------------------------------------

bool Root::HandleKey(tbx::Tambrix& core, TapKeys& keys, const IKeyPress& key, bool isUp) {
    int lane = -1;
    if (key.VK == kVK_Z) lane = 0;
    if (key.VK == kVK_X) lane = 1;
    if (key.VK == kVK_C) lane = 2;
    // A release always ends the hold, whatever else: a key let go after tap
    // input closed, or with Ctrl or Alt down by then, would otherwise stay
    // held and swallow its next press.
    if (lane >= 0 && isUp) keys.held[static_cast<size_t>(lane)] = false;
    // Outside tap input the key is reported as unused. This comes after the release above, which
    // has to be recorded in either case.
    if (!core.tapListening.load()) return false;
    bool handled = false;
    // With Ctrl or Alt down the key counts as a shortcut, so Ctrl+Z is reported as unused instead
    // of tapping lane 0.
    if (lane >= 0 && !key.C && !key.A) {
        bool& held = keys.held[static_cast<size_t>(lane)];
        if (!isUp && !held) {  // a held key repeats its press: one tap
            held = true;
            // On the frame's clock, which the pads' flashes are read on.
            if (keys.root != nullptr)
                core.TapNow(lane, keys.root->now());
            else
                core.TapNow(lane);
        }
        // Repeats and releases are claimed too, though they tap nothing; otherwise half of a key
        // stroke would be reported as unused.
        handled = true;
    } else if (key.VK == kVK_ESCAPE && !isUp) {
        core.CloseTap();
        handled = true;
    }
    if (handled && keys.root != nullptr) keys.root->SetDirty(false);
    return handled;
}

// ---- The idle poll ------------------------------------------------------------------

void Root::Tick() {
    const double t = now();
    bool dirty = false;
    // A negative playhead means stopped. Keeping the previous answer in wasPlaying gives one more
    // redraw after the stop, which removes the playhead from the picture.
    const bool playing = core.player.playhead() >= 0.0;
    const bool loading = core.loading.load();
    if (playing || wasPlaying || loading != wasLoading || loading != drawnLoading || !core.status.empty() ||
        core.loop.tracks.size() != lastTrackCount)
        dirty = true;
    if (core.latest != lastUpdateVersion) {
        lastUpdateVersion = core.latest;
        dirty = true;
    }
    snapshotTick();
    // The decision waits until the catalogue is there and loading has ended. Then the tour starts
    // at step 0, or goes to -1 if the tips were seen before; neither brings it back to -2.
    if (tourStep == -2) {
        if (!core.tipsSeen && core.catalog && !loading) {
            tourStep = 0;
            dirty = true;
        }
        if (tourStep == -2 && core.tipsSeen) tourStep = -1;
    }
    // Compares a running count, so a note that starts and ends between two polls is still noticed.
    // Several at once, say 5 to 8, make one flash.
    if (const int notes = core.player.noteOnCount(); notes != lastHostNotes) {
        lastHostNotes = notes;
        hostNoteTime = t;
        hostNoteFlash = true;
        dirty = true;
        if (!core.IsStandalone() && core.player.playMode.load() == tbx::PlayMode::Loop && !hostNoteHintShown &&
            !core.tapListening.load()) {
            hostNoteHintShown = true;
            core.status = "Notes from your DAW (" + tbx::noteName(core.player.lastNoteNumber()) +
                          "). To hear them or gate the loop with them, pick a mode on the DAW button.";
        }
    } else if (hostNoteFlash) {
        // The poll that ends the flash also asks for a redraw; without it the light would stay on
        // in the picture.
        if (t - hostNoteTime >= kHostFlashSeconds) hostNoteFlash = false;
        dirty = true;
    }
    const bool live = core.ParamValue(tbx::Tambrix::kOutput) >= 0.5 && !core.player.hostBypass();
    if (live != lastOutputLive) {
        lastOutputLive = live;
        dirty = true;
    }
    if (core.loop.zorva_amount != lastZorvaAmount) {
        lastZorvaAmount = core.loop.zorva_amount;
        dirty = true;
    }
    const std::array<bool, 3> flags{core.player.heldAny(), core.player.legacyGateOpen().load(), core.diagnostics.on()};
    if (flags != lastAudioFlags) {
        // Only the change from closed to open sets the sentence. Testing the state alone would
        // repeat it at every poll while the gate is open.
        if (flags[1] && !lastAudioFlags[1] && core.player.legacyGate().load())
            core.status = "TAMBRIX got a note: as in older versions, the loop now plays only while a DAW note plays "
                          "(Gated by notes).";
        lastAudioFlags = flags;
        dirty = true;
    }
    if (core.indexBusy.load()) dirty = true;
    // Stages 1 and 2 redraw at every poll, because what is shown can change while the stage number
    // stays the same.
    if (core.installStage != lastUpdateStage || core.installStage == 1 || core.installStage == 2) {
        lastUpdateStage = core.installStage;
        dirty = true;
    }
    if (const int stage = static_cast<int>(core.importState); stage != lastImportState) {
        lastImportState = stage;
        dirty = true;
    }
    if (core.kitStage != lastKitStage) {
        lastKitStage = core.kitStage;
        dirty = true;
    }
    if (core.tapListening.load()) dirty = true;
    if (mixerShown && (metersMoving() || core.player.voicesSounding())) dirty = true;
    wasPlaying = playing;
    wasLoading = loading;
    // Takes the sentence over from the controller, so any code can show one by setting
    // core.status. A newer sentence replaces the old one and starts the time again: taken at
    // second 10, it goes at the first poll after second 16.
    if (!core.status.empty()) {
        shownStatus = std::move(core.status);
        // A moved-from string may hold anything, so it is emptied explicitly; otherwise the same
        // sentence could be taken again at the next poll.
        core.status.clear();
        statusUntil = t + kStatusSeconds;
    }
    if (!shownStatus.empty() && t > statusUntil) {
        shownStatus.clear();
        dirty = true;
    }
    if (dirty) SetDirty(false);
}

// ---- Drawing -----------------------------------------------------------------------

void Root::Draw(IGraphics& g) {
    ++frameCount;
    drawnLoading = core.loading.load();
    if (shotStep <= 15) snapshotTick();
    // Hover is judged against the last completed frame's regions: keep the
    // hovered rectangle before the list is rebuilt.
    hoverRect_ = hovered >= 0 && hovered < static_cast<int>(hits.size()) ? hits[static_cast<size_t>(hovered)].rect
                                                                        : IRECT();
    // The panels below add their regions as they draw. The overlay comes last, so hitAt finds its
    // regions before those of the page beneath.
    hits.clear();
    g.FillRect(kBg, GetRECT());
    header(g);
    loopPanel(g);
    trackPanel(g);
    variationsStrip(g);

    // The first condition that holds wins, so at most one overlay is drawn even when several are
    // open, and a tooltip appears only when there is none.
    const bool offered = !core.latest.empty();
    if (core.kitStage != 0)
        kitPanel(g);
    else if (core.importState != tbx::Tambrix::ImportState::Idle)
        importPanel(g);
    else if (core.tapListening.load())
        tapPanel(g);
    else if (soundMapOpen)
        soundMapPanel(g);
    else if (librariesOpen)
        librariesPanel(g);
    else if (dawHelpOpen)
        dawHelpPanel(g);
    else if (tourStep >= 0)
        tourPanel(g);
    else if (updateNoticeOpen ||
             (offered && (!core.noticeDismissed || core.installStage == 1 || core.installStage == 2)))
        updateNotice(g);
    else
        tooltip(g);

    // Recorded here and not in Tick, so Tick goes on asking for a redraw until a frame with the
    // new number of tracks has been drawn.
    lastTrackCount = core.loop.tracks.size();
    // While the loop plays the playhead moves every frame: the next frame is
    // asked for now, so that the window keeps its frame rate rather than the
    // slower beat of the idle poll.
    if (core.player.playhead() >= 0.0) g.RequestFrame();
    if (!shotPath.empty()) {
        // The series' picture: the canvas read back as it stands, 8-bit
        // BGRA premultiplied in rows of width x 4 bytes. A picture that
        // cannot be had is skipped; the series goes on.
        const Canvas& canvas = g.GetCanvas();
        const int width = canvas.Width(), height = canvas.Height();
        if (width > 0 && height > 0) {
            // Finishes drawing that is still queued, so that the pixels read next hold the whole
            // frame.
            canvas.Flush();
            const Image& pixels = canvas.Pixels();
            const size_t rowBytes = static_cast<size_t>(width) * 4u;
            std::vector<uint8_t> bgra(rowBytes * static_cast<size_t>(height));
            if (const uint8_t* data = pixels.Data(); data != nullptr) {
                // Rows in the canvas may be padded, so they are copied one by one into a tight
                // buffer. At a width of 1000 each takes 4000 bytes there, whatever the stride of
                // the source.
                for (int y = 0; y < height; ++y)
                    std::memcpy(bgra.data() + static_cast<size_t>(y) * rowBytes,
                                data + static_cast<ptrdiff_t>(y) * pixels.Stride(), rowBytes);
                tbxupd::savePng(shotPath, width, height, bgra.data(), true);
            }
        }
        shotPath.clear();
    }
}

// ---- Widgets ---------------------------------------------------------------------

void Root::tooltip(IGraphics& g) {
    // The hovered index dates from before this frame's list was rebuilt, so its range is checked
    // again. While a region is held no tip is drawn.
    if (pressed >= 0 || hovered < 0 || hovered >= static_cast<int>(hits.size())) return;
    const std::string& tip = hits[static_cast<size_t>(hovered)].tooltip;
    if (tip.empty()) return;
    const IRECT& c = GetRECT();
    const float w = g.MeasureText(textStyle(kFont500, 12.f, kInk), tip) + 20.f;
    constexpr float kH = 26.f, kEdge = 8.f;
    // Keeps the box 8 inside the right edge: in a window 800 wide starting at 0, a tip of 200 with
    // the pointer at 700 starts at 592 instead of 712.
    float left = std::fmin(mouseX + 12.f, c.R - kEdge - w);
    if (mouseX + 12.f < kEdge) left = kEdge;
    // The box normally starts 18 below the pointer and ends at 44. When that would cross the
    // bottom margin it goes above instead, from 36 to 10 over the pointer.
    const float top = mouseY + 44.f > c.B - kEdge ? mouseY - 36.f : mouseY + 18.f;
    const IRECT box(left, top, left + w, top + kH);
    g.FillRoundRect(kTipFill, box, 5.f);
    g.DrawRoundRect(kTipLine, box.GetPadded(-0.5f), 5.f);
    g.DrawText(textStyle(kFont500, 12.f, kInk, EAlign::Center), tip, box);
}

// Draws only the frame and the label and returns the rectangle. It adds no region, so the caller
// has to do that if the pill is to be clickable.
IRECT Root::pill(IGraphics& g, float x, float width, const std::string& label, bool hoverable) {
    const IRECT r(x, 16.f, x + width, 56.f);
    g.FillRoundRect(hoverable && isHovered(r) ? kRaised2 : kRaised, r, 6.f);
    g.DrawRoundRect(kPillLine, r.GetPadded(-0.5f), 6.f);
    g.DrawText(textStyle(kFont600, 12.f, kInk2), label, IRECT(x + 14.f, 16.f, x + 80.f, 56.f));
    return r;
}

void Root::button(IGraphics& g, const IRECT& r, const std::string& label, Action onClick, int kind, bool selected,
                  bool enabled, const std::string& tip) {
    // Kind 1 is the red button and kind 2 one that can be selected, with a red outline; for other
    // kinds the selected flag has no effect.
    const bool hot = enabled && isHovered(r);
    const bool red = kind == 1 && enabled;
    g.FillRoundRect(red ? (hot ? kRedHover : kRed) : (hot ? kRaised2 : kRaised), r, 6.f);
    if (kind == 2 && selected)
        g.DrawRoundRect(kRed, r.GetPadded(-0.5f), 6.f, nullptr, 1.5f);
    else if (!red)
        g.DrawRoundRect(kLine, r.GetPadded(-0.5f), 6.f);
    const IColor ink = !enabled ? kInk4 : (kind == 2 && selected ? kRedText : kInk);
    g.DrawText(textStyle(kFont600, 13.f, ink, EAlign::Center), label, r);
    // A disabled button adds no region, so it takes no click and shows no tooltip.
    if (enabled) add(r, std::move(onClick), tip);
}

namespace {

// The shackle, the two posts and the body of the two lock icons, left of the centre.
void drawPadlock(IGraphics& g, const IColor& c, float cx, float cy) {
    // Angles count from the top, so -90 to 90 is the upper half circle. Its ends lie at cx - 6.9
    // and cx - 2.1, exactly where the two posts begin; change the radius and the posts have to
    // move too.
    g.DrawArc(c, cx - 4.5f, cy - 1.5f, 2.4f, -90.f, 90.f, nullptr, 1.3f);
    g.DrawLine(c, cx - 6.9f, cy - 1.5f, cx - 6.9f, cy + 0.5f, nullptr, 1.3f);
    g.DrawLine(c, cx - 2.1f, cy - 1.5f, cx - 2.1f, cy + 0.5f, nullptr, 1.3f);
    g.FillRoundRect(c, IRECT(cx - 8.1f, cy, cx - 0.9f, cy + 5.f), 1.2f);
}

void drawIcon(IGraphics& g, Root::Icon icon, const IColor& c, float cx, float cy) {
    using Icon = Root::Icon;
    switch (icon) {
        case Icon::Die:
            g.DrawRoundRect(c, IRECT(cx - 6.5f, cy - 6.5f, cx + 6.5f, cy + 6.5f), 2.5f, nullptr, 1.4f);
            for (const float d : {-3.f, 0.f, 3.f}) g.FillCircle(c, cx + d, cy + d, 1.4f);
            break;
        case Icon::Bars: {
            constexpr std::array<float, 5> kHalfHeights{3.f, 6.5f, 4.5f, 7.f, 2.5f};
            for (size_t i = 0; i < kHalfHeights.size(); ++i) {
                const float x = cx - 6.f + 3.f * static_cast<float>(i);
                g.DrawLine(c, x, cy - kHalfHeights[i], x, cy + kHalfHeights[i], nullptr, 1.6f);
            }
            break;
        }
        case Icon::RhythmLock:
            drawPadlock(g, c, cx, cy);
            g.FillCircle(c, cx + 2.5f, cy - 3.f, 1.1f);
            g.FillCircle(c, cx + 4.5f, cy, 1.1f);
            g.FillCircle(c, cx + 6.5f, cy + 3.f, 1.1f);
            break;
        case Icon::SoundLock:
            drawPadlock(g, c, cx, cy);
            g.DrawLine(c, cx + 2.5f, cy - 2.5f, cx + 2.5f, cy + 2.5f, nullptr, 1.2f);
            g.DrawLine(c, cx + 4.5f, cy - 5.f, cx + 4.5f, cy + 5.f, nullptr, 1.2f);
            g.DrawLine(c, cx + 6.5f, cy - 3.5f, cx + 6.5f, cy + 3.5f, nullptr, 1.2f);
            break;
        case Icon::Play: g.FillTriangle(c, cx - 4.f, cy - 6.f, cx - 4.f, cy + 6.f, cx + 6.f, cy); break;
        case Icon::Stop: g.FillRect(c, IRECT(cx - 5.f, cy - 5.f, cx + 5.f, cy + 5.f)); break;
        case Icon::Left: g.FillTriangle(c, cx + 3.f, cy - 5.f, cx + 3.f, cy + 5.f, cx - 4.f, cy); break;
        case Icon::Right: g.FillTriangle(c, cx - 3.f, cy - 5.f, cx - 3.f, cy + 5.f, cx + 4.f, cy); break;
        case Icon::Speaker:
            g.FillRect(c, IRECT(cx - 6.f, cy - 2.5f, cx - 3.f, cy + 2.5f));
            g.FillTriangle(c, cx - 3.f, cy - 2.5f, cx + 1.5f, cy - 6.f, cx + 1.5f, cy + 6.f);
            g.FillTriangle(c, cx - 3.f, cy - 2.5f, cx - 3.f, cy + 2.5f, cx + 1.5f, cy + 6.f);
            // From 50 to 130 degrees, counted from the top, the arc is centred on 90 and so opens
            // to the right of the cone.
            g.DrawArc(c, cx + 1.5f, cy, 4.f, 50.f, 130.f, nullptr, 1.3f);
            break;
        default: break;  // a value beyond the icons draws nothing
    }
}

}  // namespace

void Root::iconButton(IGraphics& g, const IRECT& r, Icon icon, bool active, Action onClick, const std::string& tip) {
    const bool hot = isHovered(r);
    g.FillRoundRect(hot ? kRaised2 : kRaised, r, 5.f);
    IColor ink = hot ? kInk : kInk2;
    if (active) {
        g.DrawRoundRect(kRed, r.GetPadded(-0.5f), 5.f, nullptr, 1.5f);
        ink = kRedText;
    }
    drawIcon(g, icon, ink, r.MW(), r.MH());
    add(r, std::move(onClick), tip);
}

// Draws the box only; the caller makes it clickable. A disabled box is an empty outline even when
// its value is on.
void Root::tick(IGraphics& g, const IRECT& r, bool on, bool enabled) {
    if (enabled && on) {
        g.FillRoundRect(kRed, r, 3.f);
        g.DrawLine(kInk, r.L + 4.f, r.MH(), r.L + 7.f, r.B - 4.f, nullptr, 1.8f);
        g.DrawLine(kInk, r.L + 7.f, r.B - 4.f, r.R - 3.f, r.T + 4.f, nullptr, 1.8f);
        return;
    }
    if (enabled) g.FillRoundRect(kRaised, r, 3.f);
    g.DrawRoundRect(kLine, r.GetPadded(-0.5f), 3.f);
}

// Dims the whole window, centres the box in it and returns the box, from which the caller lays out
// its own content.
IRECT Root::overlayFrame(IGraphics& g, const OverlayFrame& f) {
    const IRECT& c = GetRECT();
    g.FillRect(f.notice ? kDimNotice : kDim, c);
    const IRECT box(c.MW() - f.width / 2.f, c.MH() - f.height / 2.f, c.MW() + f.width / 2.f, c.MH() + f.height / 2.f);
    g.FillRoundRect(kPanel, box, 10.f);
    g.DrawRoundRect(kLine, box.GetPadded(-0.5f), 10.f);
    // The small working boxes sit their mark and title a little lower.
    const float down = f.working ? 4.f : 0.f;
    g.FillRect(kRed, IRECT(box.L + 28.f, box.T + 30.f + down, box.L + 32.f, box.T + 50.f + down));
    const IRECT title = f.working ? IRECT(box.L + 42.f, box.T + 28.f, box.R - 20.f, box.T + 60.f)
                                  : IRECT(box.L + 42.f, box.T + 24.f, box.R - f.titleRight, box.T + 56.f);
    g.DrawText(textStyle(kFontDisplay, 22.f, kInk), f.title, title);
    return box;
}

void Root::overlayClose(IGraphics& g, const IRECT& box, Action onClose) {
    button(g, IRECT(box.R - 120.f, box.T + 24.f, box.R - 28.f, box.T + 56.f), "Close", std::move(onClose), 0, false,
           true, "");
}

std::string Root::lengthText(double ms) {
    char text[24];
    if (ms < 1000.0)
        std::snprintf(text, sizeof text, "%.0f ms", ms);
    else
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

std::string Root::fit(const IGraphics& g, const char* face, float size, const std::string& text, float maxWidth) {
    const IText style = textStyle(face, size, kInk);
    if (g.MeasureText(style, text) <= maxWidth) return text;
    // Whole characters only: a file name cut inside a UTF-8 sequence would
    // draw as a broken glyph. ends[k]: the bytes of the first k + 1 characters.
    std::vector<size_t> ends;
    // A byte of the form 10xxxxxx continues a character, so a cut is allowed only in front of
    // other bytes or at the end. For "aé", three bytes long, ends is {1, 3}.
    for (size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
    // The longest prefix that fits with its "...", at least the first
    // character, found by halving: a long list line is measured a dozen
    // times a frame rather than once per character.
    if (ends.empty()) return "...";  // nothing fits a negative width
    const auto fits = [&](size_t k) { return g.MeasureText(style, text.substr(0, ends[k]) + "...") <= maxWidth; };
    // lo is the longest prefix known to fit, or the first character, and hi the shortest known not
    // to, or the end. With five characters of which three fit, the pair goes from 0, 5 to 2, 5 and
    // then 2, 3, and ends[2] gives three characters.
    size_t lo = 0, hi = ends.size();
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return text.substr(0, ends[lo]) + "...";
}

std::vector<std::string> Root::wrap(const IGraphics& g, const char* face, float size, const std::string& text,
                                    float maxWidth) {
    const IText style = textStyle(face, size, kInk);
    std::vector<std::string> lines;
    std::string rest = text;
    while (!rest.empty()) {
        // Starts as everything that is left and is shortened only when a break is found. It is at
        // least 1, so every pass removes something and the loop ends.
        size_t n = rest.size();
        if (g.MeasureText(style, rest) > maxWidth) {
            // The longest prefix ending in a space that fits, trailing space included.
            for (size_t i = rest.size() - 1; i > 0; --i) {
                if (rest[i - 1] != ' ') continue;
                if (g.MeasureText(style, std::string_view(rest).substr(0, i)) <= maxWidth) {
                    n = i;
                    break;
                }
            }
        }
        std::string line = rest.substr(0, n);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
        rest.erase(0, n);
    }
    return lines;
}

double Root::levelDb(float pct) {
    constexpr float kSilentPct = 0.05f;
    constexpr double kFloorDb = -60.0;
    // 100 percent gives 0 dB and 50 percent about -6. Near zero a fixed value is returned, as the
    // logarithm of 0 is minus infinity.
    return pct <= kSilentPct ? kFloorDb : 20.0 * std::log10(static_cast<double>(pct) / 100.0);
}

std::string Root::human(const std::string& id) {
    std::string out;
    const std::string shown = tbx::shownId(id);
    // Underscores become spaces and a plus becomes a comma, except at the very end, where it is
    // dropped: "warm_pad+dark" gives "Warm pad, dark".
    for (size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        if (c == '_')
            out += ' ';
        else if (c == '+')
            out += i + 1 == shown.size() ? "" : ", ";
        else
            out += c;
    }
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::string Root::trackName(const tbx::Track& part) const {
    std::string label = tbx::roleLabel(part.role);
    int same = 0, k = 0;
    for (const tbx::Track& t : core.loop.tracks) {
        if (t.role != part.role) continue;
        ++same;
        // k is this part's place among the tracks of the same role, matched by id. It stays 0 when
        // the loop does not hold the part, and then no number is added.
        if (t.id == part.id) k = same;
    }
    // The first of several keeps the plain label and the second gets " 2", so a label does not
    // change when another track of its role is added after it.
    if (same >= 2 && k >= 2) label += " " + std::to_string(k);
    return label;
}

namespace {

std::string spaced(std::string s) {
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// compare stops at the end of a shorter string, which then simply counts as different, so no
// length test is needed.
bool startsWith(const std::string& s, std::string_view head) { return s.compare(0, head.size(), head) == 0; }

// The first folder, in folder-name order, that the map sends to `group`,
// with its first five characters dropped; empty when none is longer.
std::string folderFor(const std::map<std::string, std::string>& folders, const std::string& group) {
    constexpr size_t kDropped = 5;
    for (const auto& [folder, target] : folders)
        if (target == group && folder.size() > kDropped) return folder.substr(kDropped);
    return {};
}

}  // namespace

std::string Root::groupLabel(const std::string& group, const tbx::Rules& rules) {
    // When the library has its own rules, only their labels are searched; the general ones do not
    // fill in for a missing entry.
    const auto& labels = rules.library3_rules ? rules.library3_rules->labels : rules.labels;
    if (const auto l = labels.find(group); l != labels.end()) return l->second;
    // The steps run from the most specific name to the most general. When folderFor finds nothing,
    // control falls through to the prefixes and the last line, so the result is not left empty for
    // lack of a folder.
    if (startsWith(group, "Clap_"))
        if (std::string f = folderFor(rules.folder_banks, group); !f.empty()) return f;
    if (startsWith(group, "Kick_"))
        if (std::string f = folderFor(rules.group_folders, group); !f.empty()) return spaced(f);
    for (const char* prefix : lead)
        if (startsWith(group, prefix)) return spaced(group.substr(std::string_view(prefix).size()));
    // Reached when no label, folder or prefix matched. A name without an underscore becomes
    // "Main", and any other is shown with spaces, "Open_Hat" as "Open Hat".
    return group.find('_') == std::string::npos ? "Main" : spaced(group);
}

}  // namespace tbxui
