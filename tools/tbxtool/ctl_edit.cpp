// ctl script words for editing the loop's settings and its parts. Commands
// that a slider or knob drives take an optional last word: "final" (the
// default, the gesture's end: one undo entry) or "moving" (a value while the
// control moves: no undo entry).

#include <climits>
#include <cstdio>
#include <string>

#include "arrange/step_edit.h"
#include "ctl.h"
#include "model/roles.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

using tbx::Tambrix;

// The optional gesture word at a[at]: true when the line is well formed.
bool gestureWord(const Words& a, size_t at, bool& final) {
    // Set before any return, so a line without a gesture word counts as the end of the gesture.
    final = true;
    if (a.size() == at) return true;
    // Exactly one word may follow the fixed ones. For "gain ID 80 moving" the caller passes at = 2
    // and a holds three words, so a[2] is the gesture; a fourth word is refused.
    if (a.size() != at + 1) return false;
    if (a[at] == "final") return true;
    // The comma expression clears final and then yields true, because "moving" is a well formed
    // line too.
    if (a[at] == "moving") return final = false, true;
    return false;
}

// Checks only that the word is a whole number that fits an int. The commands using it add no
// limits of their own, so a value such as 5000 goes on to the controller as typed.
bool anyInt(const std::string& word, int& out) { return wordInt(word, INT_MIN, INT_MAX, out); }

// A name from `names` or its index.
bool namedIndex(const std::string& word, const char* const* names, int count, int& out) {
    // Names are tried before numbers, so "shape ID lowpass 0.5" and "shape ID 2 0.5" both give
    // index 2. The names must therefore stay in the order of the enum that the caller casts the
    // index to.
    for (int i = 0; i < count; ++i)
        if (word == names[i]) return out = i, true;
    // The upper bound follows the table: ten shape names allow 0 to 9.
    return wordInt(word, 0, count - 1, out);
}

// ---- loop settings ----------------------------------------------------------

using LoopValueFn = void (Tambrix::*)(int, bool);

// The setter is a template argument, not a run-time one, so each instantiation is a plain function
// with the same signature as the hand-written handlers and can stand in kCommands. In return it
// does not know its command word, hence the general error text.
template <LoopValueFn fn>
std::string loopValue(Tambrix& plug, const Words& a) {
    int v = 0;
    bool final = true;
    // The empty test must come first, as it guards a[0]. gestureWord then also rejects surplus
    // words.
    if (a.empty() || !anyInt(a[0], v) || !gestureWord(a, 1, final))
        return "a whole number, then final or moving";
    (plug.*fn)(v, final);
    return {};
}

// For commands that take no value: the script cannot name the state it wants, it can only call the
// toggle or action once.
template <void (Tambrix::*fn)()>
std::string loopToggle(Tambrix& plug, const Words& a) {
    if (!a.empty()) return "no arguments";
    (plug.*fn)();
    return {};
}

// For settings without a gesture: "detail 40 moving" is accepted by loopValue, but "key 3 moving"
// is refused here because of the second word.
template <void (Tambrix::*fn)(int)>
std::string loopInt(Tambrix& plug, const Words& a) {
    int v = 0;
    if (a.size() != 1 || !anyInt(a[0], v)) return "one whole number";
    (plug.*fn)(v);
    return {};
}

std::string bars34Link(Tambrix& plug, const Words& a) {
    bool on = false;
    if (a.size() != 1 || !wordBool(a[0], on)) return "bars34-link on|off";
    plug.SetBars34Linked(on);
    return {};
}

// Only the bar is parsed. The fill key is passed on as text, so an unknown key is not reported by
// this command.
std::string barFill(Tambrix& plug, const Words& a) {
    int bar = 0;
    if (a.size() != 2 || !anyInt(a[0], bar)) return "bar-fill BAR FILL";
    plug.SetBarFill(bar, a[1]);
    return {};
}

// ---- part commands -------------------------------------------------------------

std::string newRhythm(Tambrix& plug, const Words& a) {
    // The size tests come before a[1] is read. The two flags passed below are false, false for the
    // ID alone, true, false for bars12 and true, true for bars34.
    if (a.empty() || a.size() > 2 || (a.size() == 2 && a[1] != "bars12" && a[1] != "bars34"))
        return "new-rhythm ID [bars12|bars34]";
    // Naming a half asks for that half alone, as the grid does while bars 3-4
    // have notes of their own.
    plug.RegenerateMidi(a[0], a.size() == 2, a.size() == 2 && a[1] == "bars34");
    return {};
}

// Shared by the commands whose whole argument is a part id. The id is not looked up here, so an
// empty return means only that the line was well formed, not that such a part exists.
template <void (Tambrix::*fn)(const std::string&)>
std::string partOnly(Tambrix& plug, const Words& a) {
    if (a.size() != 1) return "one part id";
    (plug.*fn)(a[0]);
    return {};
}

std::string setSound(Tambrix& plug, const Words& a) {
    if (a.size() != 2) return "set-sound ID SAMPLE";
    plug.SetSample(a[0], a[1]);
    return {};
}

// The direction is compared as text rather than parsed, so "+1" works like "1", while "2" or "0"
// is refused.
std::string stepSound(Tambrix& plug, const Words& a) {
    if (a.size() != 2 || (a[1] != "-1" && a[1] != "1" && a[1] != "+1")) return "step-sound ID -1|1";
    plug.StepSample(a[0], a[1] == "-1" ? -1 : 1);
    return {};
}

// Same pattern as loopValue with a part id in front, which moves the gesture word to index 2. The
// number is parsed as a double and narrowed to float only for the setter.
template <void (Tambrix::*fn)(const std::string&, float, bool)>
std::string partValue(Tambrix& plug, const Words& a) {
    double v = 0;
    bool final = true;
    if (a.size() < 2 || !wordFloat(a[1], v) || !gestureWord(a, 2, final))
        return "a part, a number, then final or moving";
    (plug.*fn)(a[0], static_cast<float>(v), final);
    return {};
}

// Kick is just an initial value: when roleFromKey fails, the function returns before role is used.
std::string addPart(Tambrix& plug, const Words& a) {
    tbx::Role role = tbx::Role::Kick;
    if (a.size() != 1 || !tbx::roleFromKey(a[0], role)) return "not a role key (e.g. perc_mid)";
    plug.AddTrack(role);
    return {};
}

// The position of a name is its value in Tambrix::Shape, so a name added, removed or moved here
// needs the same change in that enum, and in the help text of "shape" in kCommands.
const char* const kShapes[] = {"pitch", "decay",     "lowpass", "highpass", "drive",
                               "reverb", "layer-gain", "length", "swing",    "variation"};
constexpr int kShapeNames = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

// Traced for "shape ID drive 0.5 moving": namedIndex gives which = 4, wordFloat gives v = 0.5, and
// gestureWord at index 3 clears final.
std::string shape(Tambrix& plug, const Words& a) {
    int which = 0;
    double v = 0;
    bool final = true;
    if (a.size() < 3 || !namedIndex(a[1], kShapes, kShapeNames, which) || !wordFloat(a[2], v) ||
        !gestureWord(a, 3, final))
        return "no such shaping value, or a bad number";
    plug.SetShape(a[0], static_cast<Tambrix::Shape>(which), static_cast<float>(v), final);
    return {};
}

std::string layer(Tambrix& plug, const Words& a) {
    if (a.empty() || a.size() > 2) return "layer ID [SAMPLE]";
    // A missing SAMPLE is sent as an empty string, which is how a script removes the layer.
    plug.SetLayer(a[0], a.size() == 2 ? a[1] : std::string());
    return {};
}

// Tied to Tambrix::ProcField by position, in the same way as kShapes is to Shape.
const char* const kProcFields[] = {"on", "mode", "amount", "curve", "phase", "release", "lock", "rev-phase"};
constexpr int kProcNames = static_cast<int>(sizeof kProcFields / sizeof kProcFields[0]);

// Every field takes its value through wordFloat, the switch-like ones too, so turning processing
// on is written "proc ID on 1" and not "proc ID on on".
std::string proc(Tambrix& plug, const Words& a) {
    int which = 0;
    double v = 0;
    bool final = true;
    if (a.size() < 3 || !namedIndex(a[1], kProcFields, kProcNames, which) || !wordFloat(a[2], v) ||
        !gestureWord(a, 3, final))
        return "no such processing value, or a bad number";
    plug.SetProc(a[0], static_cast<Tambrix::ProcField>(which), static_cast<float>(v), final);
    return {};
}

// Only reads and prints. Six decimals let a script show small changes of the gain.
std::string procGain(Tambrix& plug, const Words& a) {
    if (a.size() != 1) return "proc-gain ID";
    std::printf("proc-gain %s = %.6f\n", a[0].c_str(), static_cast<double>(plug.ProcGainNow(a[0])));
    return {};
}

// Also matched by position: step casts the index to StepTool, so the order here decides which tool
// a name runs.
const char* const kTools[] = {"hit",    "ratchet2",     "ratchet3",     "ratchet4",
                              "chance", "cycle-chance", "cycle-ratchet"};
// Stops the build when a tool is added on one side only. It compares counts, so two names swapped
// in the table would still compile.
static_assert(sizeof kTools / sizeof kTools[0] == tbx::ops::kStepToolCount);

// tool starts at 0, the index of "hit", so "step ID 3" and "step ID 3 hit" do the same. "step ID 3
// ratchet3" gives tool = 2 and ends in the default case.
std::string step(Tambrix& plug, const Words& a) {
    int at = 0, tool = 0;
    if (a.size() < 2 || a.size() > 3 || !anyInt(a[1], at) ||
        (a.size() == 3 && !namedIndex(a[2], kTools, tbx::ops::kStepToolCount, tool)))
        return "a bad step or tool";
    using tbx::ops::StepTool;
    // The grid's three clicks have commands of their own.
    switch (static_cast<StepTool>(tool)) {
        case StepTool::Hit: plug.ToggleStep(a[0], at); break;
        case StepTool::CycleChance: plug.CycleStepChance(a[0], at); break;
        case StepTool::CycleRatchet: plug.CycleStepRatchet(a[0], at); break;
        // Takes the three ratchets and plain "chance"; EditStep receives the table index itself as
        // the tool number.
        default: plug.EditStep(a[0], at, tool); break;
    }
    return {};
}

// Each row holds the word, its help text and its handler. A new setting with the usual arguments
// needs only a row with the fitting template; a handler of its own is for words that need other
// checks.
const CtlCommand kCommands[] = {
    {"key", "key K   the key root 0-11 (C = 0), -1 for none", &loopInt<&Tambrix::SetKey>},
    {"own-share", "own-share VALUE [final|moving]   -1 for the genre's own", &loopValue<&Tambrix::SetOwnShare>},
    {"detail", "detail VALUE [final|moving]", &loopValue<&Tambrix::SetDetail>},
    {"mutate", "mutate VALUE [final|moving]", &loopValue<&Tambrix::SetMutate>},
    {"energy", "energy VALUE [final|moving]", &loopValue<&Tambrix::SetEnergy>},
    {"feel", "feel VALUE [final|moving]", &loopValue<&Tambrix::SetFeel>},
    {"sidechain", "sidechain VALUE [final|moving]   PUMP (the processing scale per part)",
     &loopValue<&Tambrix::SetSidechain>},
    {"room", "room VALUE [final|moving]", &loopValue<&Tambrix::SetRoom>},
    {"song", "song   song mode on/off", &loopToggle<&Tambrix::ToggleSong>},
    {"length-bars", "length-bars 2|4", &loopInt<&Tambrix::SetLengthBars>},
    {"last-bar-fill", "last-bar-fill   on/off", &loopToggle<&Tambrix::ToggleLastBarFill>},
    {"hat-choke", "hat-choke   on/off", &loopToggle<&Tambrix::ToggleHatChoke>},
    {"proc-mode", "proc-mode 1|0   processing per part (1) or global", &loopInt<&Tambrix::SetProcMode>},
    {"bars34-link", "bars34-link on|off", &bars34Link},
    {"page-edits", "page-edits 0|1", &loopInt<&Tambrix::SetPageEdits>},
    {"copy-bars", "copy-bars   bars 1-2 into bars 3-4", &loopToggle<&Tambrix::CopyBars12To34>},
    {"bar-fill", "bar-fill BAR FILL   a fill key, or none", &barFill},
    {"new-rhythm", "new-rhythm ID [bars12|bars34]", &newRhythm},
    {"new-sound", "new-sound ID", &partOnly<&Tambrix::ReplaceSample>},
    {"set-sound", "set-sound ID SAMPLE", &setSound},
    {"step-sound", "step-sound ID -1|1", &stepSound},
    {"lock-rhythm", "lock-rhythm ID   on/off", &partOnly<&Tambrix::ToggleLockMidi>},
    {"lock-sound", "lock-sound ID   on/off", &partOnly<&Tambrix::ToggleLockSample>},
    {"mute", "mute ID   on/off", &partOnly<&Tambrix::ToggleMute>},
    {"solo", "solo ID   on/off", &partOnly<&Tambrix::ToggleSolo>},
    {"gain", "gain ID PERCENT [final|moving]", &partValue<&Tambrix::SetGainPct>},
    {"pan", "pan ID -1..1 [final|moving]", &partValue<&Tambrix::SetPan>},
    {"reset-gain", "reset-gain ID", &partOnly<&Tambrix::ResetGain>},
    {"reset-pan", "reset-pan ID", &partOnly<&Tambrix::ResetPan>},
    {"remove", "remove ID", &partOnly<&Tambrix::RemoveTrack>},
    {"add", "add ROLE   a role key, e.g. perc_mid", &addPart},
    {"shape",
     "shape ID pitch|decay|lowpass|highpass|drive|reverb|layer-gain|length|swing|variation VALUE [final|moving]",
     &shape},
    {"layer", "layer ID [SAMPLE]   no sample: no layer", &layer},
    {"reset-shape", "reset-shape ID", &partOnly<&Tambrix::ResetShape>},
    {"proc", "proc ID on|mode|amount|curve|phase|release|lock|rev-phase VALUE [final|moving]", &proc},
    {"reset-proc", "reset-proc ID", &partOnly<&Tambrix::ResetProc>},
    {"proc-gain", "proc-gain ID   prints the part's ducking gain now", &procGain},
    {"step",
     "step ID STEP [hit|ratchet2|ratchet3|ratchet4|chance|cycle-chance|cycle-ratchet]   a step of the arranged "
     "loop; default hit",
     &step},
};

// Walks the whole table whatever registerCtl returns. The result is there only to give the
// constant below an initialiser.
bool registerAll() {
    for (const CtlCommand& c : kCommands) registerCtl(c);
    return true;
}

// Must stay below kCommands: objects at namespace scope in one file are initialised in the order
// they are defined, so the table is ready when registerAll reads it.
const bool registered = registerAll();

}  // namespace

}  // namespace tbxtool::ctl
