#pragma once
// The interface: one control over the whole window, drawn in immediate mode.
// Every frame forgets the clickable regions of the frame before, paints the
// screen from the controller's state and registers each region while it
// paints it; events between two frames act on the regions of the last frame
// drawn. The controller is read directly (main thread) and the loop changes
// only through its commands.
//
// Painters of the screen's panels are members so that they share the region
// list, the hover and the drag members below; Draw calls them in a fixed
// order and shows at most one modal overlay, which empties the region list
// first so that only its own regions answer.
//
// Main thread only: the framework's events, Draw and Tick.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/control.h"
#include "gfx/graphics.h"
#include "gfx/popup_menu.h"
#include "library/sound_map.h"
#include "model/roles.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "ui/grid_layout.h"
#include "update/settings.h"

namespace tbxui {

using iplug::igraphics::IRECT;

// One clickable region of a frame. A region with onDrag is draggable: its
// onClick runs at the release of a press that did not drag, not at the press.
struct Hit {
    IRECT rect;
    std::function<void()> onClick;
    // The vertical movement of one drag event in design pixels, downwards positive.
    std::function<void(float)> onDrag;
    std::string tooltip;
    std::function<void()> onDoubleClick;
};

// The tap lanes' keys that are down, shared by the window's key handler and
// the interface for the interface's lifetime.
struct TapKeys {
    std::array<bool, 3> held{};
    class Root* root = nullptr;  // null once the interface is gone
};

// The loop the step grid shows: the arranged one while it has the edited
// loop's parts (it is what plays), else the edited loop, which the last
// publish has not caught up with. Commands and per-step lookups use the
// edited loop whatever this shows, finding parts by id.
const tbx::Loop& shownLoop(const tbx::Tambrix& core);

class Root : public iplug::igraphics::IControl {
public:
    using Action = std::function<void()>;
    using Actions = std::vector<Action>;
    using IPopupMenu = iplug::igraphics::IPopupMenu;

    Root(const IRECT& bounds, tbx::Tambrix& controller);
    ~Root() override;

    // ---- The frame ----------------------------------------------------------

    // The idle poll: decides whether the next frame repaints. Never draws.
    void Tick();
    void Draw(iplug::igraphics::IGraphics& g) override;

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseWheel(float x, float y, const iplug::igraphics::IMouseMod& mod, float d) override;
    void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnDrop(float x, float y, const char* path) override;
    void OnDropMultiple(float x, float y, const std::vector<const char*>& paths) override;
    void OnPopupMenuSelection(IPopupMenu* menu, int valIdx) override;
    void OnTextEntryCompletion(const char* str, int valIdx) override;

    // The window's key handler: acts only while the tap overlay is open.
    // True when it handled the key.
    static bool HandleKey(tbx::Tambrix& core, TapKeys& keys, const iplug::igraphics::IKeyPress& key, bool isUp);
    std::shared_ptr<TapKeys> tapKeys() const { return tapKeys_; }

    // ---- Regions and menus ----------------------------------------------------

    void add(const IRECT& rect, Action onClick, std::string tooltip);
    // An item and its action (an empty action when disabled), so that the
    // index of an item is the index of its action.
    static void menuItem(IPopupMenu& menu, Actions& actions, const std::string& text, Action action, bool marked,
                         bool enabled);
    static void menuSep(IPopupMenu& menu, Actions& actions);
    // The topmost region of `list` holding the point, -1 none.
    static int hitAt(const std::vector<Hit>& list, float x, float y);
    // The element with this rectangle is under the mouse (judged against the
    // last completed frame).
    bool isHovered(const IRECT& r) const;

    // "Now" of the frame: the window's clock in seconds (a test's clock on
    // the scripted platform), the steady clock before the control is attached.
    double now() const;

    // ---- Widgets ----------------------------------------------------------------

    // The vector icons of iconButton, in their stored order.
    enum class Icon : int { Die, Bars, RhythmLock, SoundLock, Play, Stop, Left, Right, Speaker };

    // The file-name prefixes groupLabel drops, tried in this order.
    static constexpr std::array<const char*, 11> lead{"Kick_House_", "Clap_House_", "Closed_Hat_", "Open_Hat_",
                                                      "Perc_",       "Ride_",       "Shaker_",     "Tom_",
                                                      "Snare_",      "Crash_",      "Snap_"};

    // The tooltip of the hovered region near the mouse, kept inside the window.
    void tooltip(iplug::igraphics::IGraphics& g);
    // A labelled box of the header at x; the caller draws the value and
    // registers the region. Returns the box.
    IRECT pill(iplug::igraphics::IGraphics& g, float x, float width, const std::string& label, bool hoverable);

    // A sound's length as the lists show it: "850 ms" below a second, else "1.3 s".
    static std::string lengthText(double ms);
    // 0 plain, 1 primary, 2 toggle. A disabled button registers no region,
    // so it neither clicks nor shows a tooltip.
    void button(iplug::igraphics::IGraphics& g, const IRECT& r, const std::string& label, Action onClick, int kind,
                bool selected, bool enabled, const std::string& tip);
    // The text, shortened with "..." to fit `maxWidth` in the face at the design size.
    static std::string fit(const iplug::igraphics::IGraphics& g, const char* face, float size, const std::string& text,
                           float maxWidth);
    // The text broken at spaces into lines of at most `maxWidth` (a longer
    // word stays whole on a line of its own).
    static std::vector<std::string> wrap(const iplug::igraphics::IGraphics& g, const char* face, float size,
                                         const std::string& text, float maxWidth);
    // Always registers its region: an icon button has no disabled state.
    void iconButton(iplug::igraphics::IGraphics& g, const IRECT& r, Icon icon, bool active, Action onClick,
                    const std::string& tip);
    // A check box. It registers nothing: the caller's region usually spans its label too.
    void tick(iplug::igraphics::IGraphics& g, const IRECT& r, bool on, bool enabled);
    // A sample id as people read it.
    static std::string human(const std::string& id);
    // A part's level (percent of its generated gain) in dB: -60 at or below
    // 0.05 %, which the rows, the mixer and the part panel all treat as silence.
    static double levelDb(float pct);
    // A part's label: the role's, numbered from the second part of the same
    // role in the edited loop on. Parts are matched by id, so copies of the
    // loop (the arranged one) read the same.
    std::string trackName(const tbx::Track& part) const;
    // A sample group as people read it: the rulebook's label when it has
    // one, else a name made from the scan rules' folders or the group itself.
    static std::string groupLabel(const std::string& group, const tbx::Rules& rules = tbx::Rules::embedded());

    // The frame every modal overlay draws first: the dimmer over the window,
    // the box centred on it, the red mark and the title. `titleRight` is the
    // room kept right of the title for the overlay's top-right buttons.
    // Returns the box.
    struct OverlayFrame {
        float width = 0.f, height = 0.f;
        std::string title;
        float titleRight = 28.f;
        bool notice = false;   // the update notice dims less
        bool working = false;  // the kit's and import's small working boxes
    };
    IRECT overlayFrame(iplug::igraphics::IGraphics& g, const OverlayFrame& frame);
    // The plain "Close" button at the box's top right, without tooltip.
    void overlayClose(iplug::igraphics::IGraphics& g, const IRECT& box, Action onClose);

    // ---- Painters and hooks the panels fill in -------------------------------

    void header(iplug::igraphics::IGraphics& g);
    // The header's pieces: a history arrow (+1 next, -1 previous), the undo
    // or redo button, a text entry for tempo (0) or swing (1), and the genre
    // menu rebuilt from the rulebook at every opening.
    void historyArrow(iplug::igraphics::IGraphics& g, const IRECT& r, int direction);
    void undoButton(iplug::igraphics::IGraphics& g, const IRECT& r, bool undo);
    void typeNumber(int target, const IRECT& r, const std::string& text);
    void openGenreMenu(const IRECT& anchor);
    // The loop panel (loop_panel.cpp): view switch, loop buttons, status,
    // the Sounds button, and the places of the panels below.
    void loopPanel(iplug::igraphics::IGraphics& g);
    void libraryButton(iplug::igraphics::IGraphics& g, const IRECT& r);
    // The step grid of the shown loop at `page` as the loop panel lays out
    // the frame's cells (a loop of four or more bars a half at a time,
    // unless the edited loop plays as a song); the page is clamped.
    tbx::GridLayout shownGrid(int page) const;
    // The tool row and the overview of bars (tool_row.cpp); followPage turns
    // the page to the playhead while Follow is on.
    void toolRow(iplug::igraphics::IGraphics& g, const IRECT& r, bool hasParts);
    void overview(iplug::igraphics::IGraphics& g, const IRECT& r, const tbx::GridLayout& grid);
    void followPage();
    // The part rows (part_rows.cpp): indices into the shown loop's parts, in
    // the loop's order, and one row.
    std::vector<size_t> ShownRows() const;
    void row(iplug::igraphics::IGraphics& g, const tbx::Track& part, float y, int playStep,
             const tbx::GridLayout& grid);
    // The mixer (mixer.cpp).
    void mixerView(iplug::igraphics::IGraphics& g, const IRECT& view);
    // The arrangement and kit bars (bars.cpp).
    void arrangeBar(iplug::igraphics::IGraphics& g, const IRECT& bar, bool enabled);
    void kitBar(iplug::igraphics::IGraphics& g, const IRECT& bar, bool enabled);
    void openPumpMenu(const IRECT& anchor);
    // The variations strip (variations_strip.cpp).
    void variationsStrip(iplug::igraphics::IGraphics& g);
    // The play-mode and diagnostics menus (play_modes.cpp).
    void openDawMenu(const IRECT& anchor);
    void openDiagMenu(const IRECT& anchor);
    void pickMidiFile();
    // The part panel and its sound tab (part_panel.cpp), the processing tab
    // (proc_tab.cpp) and the master panel (master_panel.cpp).
    void trackPanel(iplug::igraphics::IGraphics& g);
    void soundTab(iplug::igraphics::IGraphics& g, const tbx::Track& part, float x0, float x1);
    void procTab(iplug::igraphics::IGraphics& g, const tbx::Track& part, float x0, float x1);
    void masterPanel(iplug::igraphics::IGraphics& g, float x0, float x1);
    // The sound map overlay (sound_map.cpp).
    void soundMapPanel(iplug::igraphics::IGraphics& g);
    void openMap(const std::string& partId, bool layer);
    // The kit overlay (kit_overlay.cpp).
    void kitPanel(iplug::igraphics::IGraphics& g);
    // The import overlay and its two menus (import_overlay.cpp).
    void importPanel(iplug::igraphics::IGraphics& g);
    void openTypeMenu(int item, const IRECT& anchor);
    void openGenreMenu(int item, const IRECT& anchor);
    // The tap overlay (tap_overlay.cpp).
    void tapPanel(iplug::igraphics::IGraphics& g);
    // The libraries overlay (libraries_overlay.cpp).
    void librariesPanel(iplug::igraphics::IGraphics& g);
    // The host help (host_help.cpp).
    void dawHelpPanel(iplug::igraphics::IGraphics& g);
    // The guided tour (tour.cpp): its steps from the current layout.
    struct TourStep {
        IRECT anchor;
        std::string title, text;
    };
    std::vector<TourStep> tourSteps() const;
    void tourPanel(iplug::igraphics::IGraphics& g);
    // The update notice (update_notice.cpp).
    void updateNotice(iplug::igraphics::IGraphics& g);
    // The screenshot series (snapshots.cpp).
    void snapshotTick();
    bool metersMoving() const;  // mixer.cpp
    void pickLoopFile(bool toKit);  // loop_panel.cpp
    // True when the choice was one of the import item genre menus.
    bool genreMenuSelected(IPopupMenu* menu, int index);
    // The import item `item` takes sample group `group` from the type menu.
    void retypeImportItem(int item, const std::string& group);

    // ---- Frame members ------------------------------------------------------

    tbx::Tambrix& core;
    // The regions of the frame being drawn; between frames, those of the
    // last frame drawn, topmost last.
    std::vector<Hit> hits;
    int hovered = -1;
    int pressed = -1;
    bool dragged = false;
    float dragDX = 0.f;
    iplug::igraphics::IMouseMod mouseMod{false};
    float mouseX = 0.f, mouseY = 0.f;
    std::string shownStatus;
    double statusUntil = 0.0;
    bool wasPlaying = false;
    bool wasLoading = false;
    // What the last frame showed: a load can start and end between two idle
    // beats (the first one starts before the first beat), and the frame drawn
    // meanwhile must not keep saying it is loading.
    bool drawnLoading = false;
    size_t lastTrackCount = 0;
    std::string lastUpdateVersion;
    int lastImportState = 0, lastUpdateStage = 0, lastKitStage = 0;
    int lastHostNotes = 0;
    double hostNoteTime = 0.0;
    bool hostNoteFlash = false;
    bool hostNoteHintShown = false;
    bool lastOutputLive = true;
    std::array<bool, 3> lastAudioFlags{};  // note held, older gate's first note, diagnostics on
    int textEntryTarget = 0;               // 0 tempo, 1 swing, 2 ZORVA amount
    int frameCount = 0;

    // Drag-commit members: a drag stores here; the release commits once.
    std::string gainDragPart;
    float gainDragStart = 0.f, gainDragValue = 0.f;
    std::string panDragPart;
    float panDragStart = 0.f, panDragValue = 0.f;
    // 0 none, 1 energy, 2 feel, 3 sidechain, 4 room, 5 own share, 6 detail,
    // 7 mutate, 8 ZORVA amount.
    int sliderDragKind = 0;
    float sliderDragValue = 0.f;
    int zorvaDragStart = 0;
    std::string shapeDragPart;
    tbx::Tambrix::Shape shapeDragField = tbx::Tambrix::Shape::Pitch;
    float shapeDragValue = 0.f;
    std::string procDragPart;
    tbx::Tambrix::ProcField procDragField = tbx::Tambrix::ProcField::On;
    float procDragValue = 0.f;
    bool bpmDragging = false;
    float bpmDragValue = 0.f;
    bool swingDragging = false;
    float swingDragValue = 0.f;
    int dragSource = -1;
    bool dragStarted = false;

    // Menus, rebuilt by their openers, and what the dispatch reads beside them.
    IPopupMenu genreMenu;
    std::vector<IPopupMenu*> genreSubmenus;
    std::map<const IPopupMenu*, std::vector<std::string>> genreMenuStyles;
    IPopupMenu addPartMenu;
    std::vector<tbx::Role> addPartRoles;
    IPopupMenu barFillMenu;
    int barFillMenuBar = 0;
    IPopupMenu pageEditMenu;
    IPopupMenu soundsMenu;
    IPopupMenu keyMenu;
    IPopupMenu useLoopMenu;
    std::vector<std::pair<std::string, std::string>> indexedLoops;  // label, path
    IPopupMenu* matchLoopSubmenu = nullptr;
    IPopupMenu* kitLoopSubmenu = nullptr;
    IPopupMenu dawMenu;
    Actions dawMenuActions;
    IPopupMenu diagMenu;
    Actions diagMenuActions;
    IPopupMenu pumpMenu;
    Actions pumpMenuActions;
    IPopupMenu typeMenu;
    std::map<const IPopupMenu*, std::vector<std::string>> typeMenuIds;
    int typeMenuItem = -1;
    IPopupMenu itemGenreMenu;
    std::map<const IPopupMenu*, std::vector<std::string>> itemGenreMenuIds;
    int genreMenuItem = -1;

    // Panel members several panels read.
    std::string selectedPart = "kick";
    int rightTab = 0;
    bool masterShown = false;
    std::string panelPart;
    float rowsScroll = 0.f;
    float rowsContentH = 0.f;
    IRECT rowsView;
    float kitScroll = 0.f;
    float importScroll = 0.f;
    bool mixerShown = false;
    int stepTool = 0;
    int fillBar = -1;
    int gridPage = 0;
    bool followPlay = true;
    bool soundMapOpen = false;
    bool librariesOpen = false;
    bool dawHelpOpen = false;
    int tourStep = -2;  // -2 undecided, -1 off, 0.. the step shown
    bool updateNoticeOpen = false;
    int shotStep = -1;
    double shotTime = 0.0;
    std::string shotPath;
    bool shotReady = false;

    // Members of the loop panel.

    // Members of the tool row and the overview.

    // Members of the part rows.

    // Members of the mixer.
    // The meters' shown levels (linear, 1 = 0 dBFS) and when each was last
    // drawn, steady-clock seconds. Part i shows slot min(i, kMeterSlots - 1).
    static constexpr size_t kMeterSlots = 33;
    std::array<float, kMeterSlots> meterLevels{};
    std::array<double, kMeterSlots> meterTimes{};

    // Members of the arrangement and kit bars.

    // Members of the variations strip.
    // The candidates' previews, in the order of the controller's seeds:
    // stale when their number, the first seed or the loop's genre differ;
    // emptied by "Six new variations" so that the next frame rebuilds them.
    std::vector<std::pair<uint64_t, tbx::Loop>> variationCards;
    bool variationCardsStale() const;
    void buildVariationCards(const tbx::Style& style);
    // Drag-out source 0 (the loop as WAV) or 1 (as MIDI), and its drag.
    void dragOutSource(iplug::igraphics::IGraphics& g, int source, bool parts);
    void dragOut(int source, const IRECT& from);

    // Members of the play-mode and diagnostics menus.
    // The host play-mode button: in a plug-in, or in the standalone program
    // when its test option asks for the host's menus there.
    bool hostMenusInStandalone = false;
    bool playModeShown() const;
    void playModeButton(iplug::igraphics::IGraphics& g, const IRECT& r);
    // Play mode 3 of a project from before 0.9.8 that has not had its first
    // host note yet: the loop still plays ungated.
    bool olderProjectWaits() const;
    // The gate flag cleared first, then the mode, then the sentence.
    void setPlayMode(tbx::PlayMode mode, const char* said);
    void saveDiagnostics();

    // Members of the part panel and its sound tab.
    // The pieces of the panel (part_panel.cpp): the tab bar, the part view,
    // its sound box with the waveform and one drag-out tile.
    void partTabs(iplug::igraphics::IGraphics& g, const tbx::Track& part, float x0, float x1);
    void partView(iplug::igraphics::IGraphics& g, const tbx::Track& part, float x0, float x1);
    // Returns whether the sound's audio was had (the TAIL figure needs it),
    // and its tail in ms.
    bool soundBox(iplug::igraphics::IGraphics& g, const tbx::Track& part, float x0, float x1, double& tailMs);
    void dragTile(iplug::igraphics::IGraphics& g, const IRECT& r, const std::string& label, const std::string& tip,
                  const std::string& partId, bool midi);
    // One slider of the Sound tab.
    struct ShapeRow {
        const char* label;
        tbx::Tambrix::Shape field;
        float minimum, maximum;
        bool logarithmic;
        float byDefault;  // a double click sets it; the label is dim at it
        const char* tooltip;
    };
    void shapeSlider(iplug::igraphics::IGraphics& g, const tbx::Track& part, const ShapeRow& row, float x0, float x1,
                     float y);
    std::string shapeText(tbx::Tambrix::Shape field, float value) const;
    // The waveforms of the shown sounds, each reduced once (per catalog,
    // sound and width) to the extremes of every pixel column; the audio is
    // fetched on a worker, so that no frame waits for a file to be decoded.
    struct Waveforms;
    std::shared_ptr<Waveforms> waveforms;
    // The shown sound's waveform is still being made.
    bool waveformPending() const;

    // Members of the processing tab and the master panel.
    // One slider row of the processing tab: a fixed record per row.
    struct ProcRow {
        const char* label;
        tbx::Tambrix::ProcField field;
        float minimum, maximum, defaultValue;  // the double-click sets defaultValue
        const char* tooltip;
    };
    // One beat of the part's gain in G, with the live dot while it plays;
    // dragging it moves the phase (the length in the duck-length shape).
    void gainGraph(iplug::igraphics::IGraphics& g, const tbx::Track& part, const IRECT& G);
    // One slider row at the top y; its drag lives in the proc drag members.
    void procSlider(iplug::igraphics::IGraphics& g, const tbx::Track& part, const ProcRow& row, float x0, float x1,
                    float y);
    // The value text of a slider of that field (empty for a field without one).
    std::string procText(tbx::Tambrix::ProcField field, float value) const;
    // A reverse hat's timing in the 8th, as a slider row at the top y (the
    // part panel places it).
    void timingRow(iplug::igraphics::IGraphics& g, const tbx::Track& part, float x0, float x1, float y);
    // The framed box of the global-PUMP notice and of the master panel.
    static void panelBox(iplug::igraphics::IGraphics& g, const IRECT& box);
    // The largest design size from `size` down to `smallest`, in steps of
    // `step`, at which every line fits `width` (`smallest` when none does):
    // texts shrink a little rather than run out of the boxes the layout gives
    // them, a block of lines all alike.
    static float fitSize(const iplug::igraphics::IGraphics& g, const char* face, float size,
                         const std::vector<std::string>& lines, float width, float smallest, float step = 0.5f);
    // One line in r at the size fitSize gives it, shortened with "..." only
    // when it does not fit even at `smallest`.
    static void fitLine(iplug::igraphics::IGraphics& g, const char* face, float size,
                        const iplug::igraphics::IColor& color, const std::string& text, const IRECT& r,
                        iplug::igraphics::EAlign align, float smallest);
    // The loop's ZORVA amount at the last tick: host automation reaches the
    // loop in the controller's housekeeping, and the next tick repaints it.
    int lastZorvaAmount = 0;

    // Members of the sound map.
    bool soundMapLayer = false;  // the map picks the part's second sound
    // The points are cached under this key (category|genre|catalog) and
    // rebuilt only when it changes; openMap empties it.
    std::string soundMapKey;
    std::vector<tbx::MapPoint> soundMapPoints;
    // The catalog the points were made from: while it lives no other catalog
    // can have its address, so the key's catalog part cannot be fooled by a
    // new catalog placed where a freed one was.
    std::weak_ptr<const tbx::Catalog> soundMapCatalog;

    // Members of the kit overlay.


    // Members of the import overlay.
    // One item of the review list with its top at y, in the list area
    // `list`; its regions are the parts of its cells that show.
    void importRow(iplug::igraphics::IGraphics& g, int index, float y, const IRECT& list);
    // The review's lines, before they are fitted: the counts, the summary of
    // the usable sounds by category, an item's genres and why a left-out
    // item is left out.
    static std::string importCountsLine(const std::vector<tbx::ImportItem>& items);
    static std::string importSummaryLine(const std::vector<tbx::ImportItem>& items);
    static std::string importGenresText(const tbx::ImportItem& item);
    static std::string importLeftOutText(const tbx::ImportItem& item);

    // Members of the tap overlay.


    // Members of the libraries overlay.
    std::vector<std::string> librarySuggestions;
    // The folder dialog of "Add folder...": the folder chosen joins the
    // library folders (once, at most 32) and the preferences are saved.
    void chooseLibraryFolder();


    // Members of the host help.


    // Members of the guided tour.


    // Members of the update notice.
    // The page to get an update by hand (a build setting); empty, the notice
    // offers no page to open.
    std::string productPage = tbx::upd::buildProductPage();
    // An install's status in the notice's two lines: whole on the first when
    // it fits, else broken after the last blank that lets the first fit, the
    // second shortened with "...".
    static std::pair<std::string, std::string> noticeLines(const iplug::igraphics::IGraphics& g,
                                                           const std::string& text);

    // Members of the screenshot series.
    // TBX_SNAP_DIR, read at the first call; empty: no series.
    bool shotDirRead = false;
    std::string shotDir;
    // When the last log line was written (the frame's clock); the first call
    // always writes one.
    bool shotLogged = false;
    double shotLastLog = 0.0;
    // Sets up the state pictured after picture k.
    void shotPrepare(int k);


private:
    void press(float x, float y);   // the mouse-down rule, also for a double click without its own handler
    void commitDrag();              // the drag members at a release
    void endPress();                // every release: all drag members cleared
    // A modal overlay covers the main screen this frame (Draw's choice).
    bool overlayShown() const;
    void onFolderChosen(const std::string& fileName, const std::string& path,
                        const std::function<void(const std::string&)>& use);
    // The file dialog for a file of the user's; a chosen path goes to
    // `command`, whose message becomes the status sentence. A cancelled
    // dialog does nothing.
    void askFile(iplug::igraphics::EFileAction action, const char* proposed, const char* extensions,
                 std::function<void(const std::string& path, std::string& message)> command);

    // The rectangle of the hovered region of the last completed frame, kept
    // while Draw rebuilds the list.
    IRECT hoverRect_;
    std::shared_ptr<TapKeys> tapKeys_;
};

}  // namespace tbxui
