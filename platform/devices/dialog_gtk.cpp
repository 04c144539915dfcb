/*
 * Shows the audio and MIDI choices as GTK combo boxes and hands the accepted result to the host. A
 * control's "changed" signal passes the selection to AudioMidiChoices, which may adjust other
 * settings to fit, and then the combos are all filled again from the model, so the model alone
 * holds the state. The host gets the chosen settings only after OK. The View ties the controls to
 * the model for the handlers and is deleted with the dialog.
 */
#include "devices/dialog_gtk.h"

#include <string>
#include <vector>

#include "devices/audio_host.h"
#include "devices/dialog_model.h"

namespace tbxdev {

namespace {

// The dialog's controls; owned by the dialog (freed with it).
struct View {
    // Borrowed: deleting the View leaves the model to its owner.
    AudioMidiChoices* model = nullptr;
    GtkComboBoxText* driver = nullptr;
    GtkComboBoxText* output = nullptr;
    GtkComboBoxText* out1 = nullptr;
    GtkComboBoxText* out2 = nullptr;
    GtkComboBoxText* buffer = nullptr;
    GtkComboBoxText* rate = nullptr;
    GtkComboBoxText* midiIn = nullptr;
    GtkComboBoxText* inChannel = nullptr;
    GtkComboBoxText* midiOut = nullptr;
    GtkComboBoxText* outChannel = nullptr;
    bool filling = false;  // the view itself is changing the controls
};

// Selects the item equal to `active`. Without a match the index stays -1, which GTK takes as no
// selection; an empty list also greys the control out.
void fill(GtkComboBoxText* combo, const std::vector<std::string>& items, const std::string& active) {
    gtk_combo_box_text_remove_all(combo);
    int index = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        gtk_combo_box_text_append_text(combo, items[i].c_str());
        if (items[i] == active) index = static_cast<int>(i);
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), index);
    gtk_widget_set_sensitive(GTK_WIDGET(combo), !items.empty());
}

// Plain decimal text, so that fill() can match an item against std::to_string of the setting.
std::vector<std::string> numbers(const std::vector<int>& values) {
    std::vector<std::string> out;
    for (const int v : values) out.push_back(std::to_string(v));
    return out;
}

// In the order of offeredMidiChannels(), so a row's index is also an index into that list;
// changed() relies on it.
std::vector<std::string> channelLabels() {
    std::vector<std::string> out;
    for (const int c : offeredMidiChannels()) out.push_back(midiChannelLabel(c));
    return out;
}

void refill(View& v) {
    // Emptying a combo and selecting a row emit "changed" themselves. With the flag set, changed()
    // returns at once; without it, it would pass half-filled lists to the model and call refill()
    // again from inside this one.
    v.filling = true;
    const DeviceSettings& s = v.model->settings();
    fill(v.driver, v.model->drivers(), s.audio.driver);
    fill(v.output, v.model->outputDevices(), s.audio.outdev);
    const std::vector<std::string> channels = numbers(v.model->outputChannels());
    fill(v.out1, channels, std::to_string(s.audio.out1));
    fill(v.out2, channels, std::to_string(s.audio.out2));
    fill(v.buffer, numbers(offeredBufferSizes()), std::to_string(s.audio.buffer));
    fill(v.rate, numbers(v.model->sampleRates()), std::to_string(s.audio.sr));
    fill(v.midiIn, v.model->midiInputs(), s.midi.indev);
    fill(v.inChannel, channelLabels(), midiChannelLabel(s.midi.inchan));
    fill(v.midiOut, v.model->midiOutputs(), s.midi.outdev);
    fill(v.outChannel, channelLabels(), midiChannelLabel(s.midi.outchan));
    v.filling = false;
}

// GTK hands over a newly allocated string, or null when nothing is selected. Null becomes "", and
// g_free accepts null.
std::string activeText(GtkComboBoxText* combo) {
    gchar* text = gtk_combo_box_text_get_active_text(combo);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

int activeIndex(GtkComboBoxText* combo) { return gtk_combo_box_get_active(GTK_COMBO_BOX(combo)); }

// -1 for no selection or for more than nine characters: nine digits, at most 999999999, still fit
// a 32-bit int. The model refuses -1, as its lists do not hold it.
int activeNumber(GtkComboBoxText* combo) {
    const std::string text = activeText(combo);
    return text.empty() || text.size() > 9 ? -1 : std::atoi(text.c_str());
}

// One handler for every combo, told apart by pointer. Changes made by refill() and an empty
// selection (index -1) are ignored, so the casts to size_t below never see a negative index.
void changed(GtkComboBoxText* combo, gpointer data) {
    View& v = *static_cast<View*>(data);
    if (v.filling || activeIndex(combo) < 0) return;
    AudioMidiChoices& m = *v.model;
    // The two output channels go to the model as a pair, because it checks and stores them
    // together. MIDI channels go by row index rather than by text, since the label "all" is no
    // number.
    if (combo == v.driver) m.chooseDriver(activeText(combo));
    else if (combo == v.output) m.chooseOutputDevice(activeText(combo));
    else if (combo == v.out1 || combo == v.out2) m.chooseOutputChannels(activeNumber(v.out1), activeNumber(v.out2));
    else if (combo == v.buffer) m.chooseBuffer(activeNumber(combo));
    else if (combo == v.rate) m.chooseRate(activeNumber(combo));
    else if (combo == v.midiIn) m.chooseMidiInput(activeText(combo));
    else if (combo == v.midiOut) m.chooseMidiOutput(activeText(combo));
    else if (combo == v.inChannel) m.chooseMidiInChannel(offeredMidiChannels()[static_cast<size_t>(activeIndex(combo))]);
    else if (combo == v.outChannel) m.chooseMidiOutChannel(offeredMidiChannels()[static_cast<size_t>(activeIndex(combo))]);
    // Done even when the model refused the value, so the combo goes back to what the model holds.
    // One choice can also change other lists: a new driver brings its own devices, rates and
    // ports.
    refill(v);
}

// The handler keeps the address of `v`, so the View must stay where it is while the combo lives.
// The combo is connected while still empty; its first changes come from refill().
GtkComboBoxText* addRow(GtkGrid* grid, int row, const char* label, View& v) {
    GtkWidget* text = gtk_label_new(label);
    gtk_widget_set_halign(text, GTK_ALIGN_END);
    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_widget_set_hexpand(combo, TRUE);
    gtk_grid_attach(grid, text, 0, row, 1, 1);
    gtk_grid_attach(grid, combo, 1, row, 1, 1);
    g_signal_connect(combo, "changed", G_CALLBACK(changed), &v);
    return GTK_COMBO_BOX_TEXT(combo);
}

GtkWidget* heading(const char* text) {
    GtkWidget* label = gtk_label_new(nullptr);
    // Escaping keeps a "&" or "<" in `text` from being read as markup. The returned string is the
    // caller's to free.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", text);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    return label;
}

// Blocks in a nested main loop until the box is answered. The text goes through "%s", so a percent
// sign in it is not taken as a format.
void message(GtkWindow* parent, GtkMessageType type, const char* title, const char* text) {
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), title);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace

GtkWidget* BuildAudioMidiDialog(GtkWindow* parent, AudioMidiChoices& choices) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Preferences", parent,
                                                    static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                                                                GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // On the heap because the signal handlers use it after this function has returned. Attached to
    // the dialog as object data, it is deleted by the lambda when the dialog goes.
    auto* v = new View;
    v->model = &choices;
    g_object_set_data_full(G_OBJECT(dialog), "tbx-view", v, [](gpointer p) { delete static_cast<View*>(p); });

    GtkGrid* grid = GTK_GRID(gtk_grid_new());
    gtk_grid_set_row_spacing(grid, 6);
    gtk_grid_set_column_spacing(grid, 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    // Headings span both columns; addRow() puts the label in column 0 and the combo in column 1.
    // Counting with row++ lets a row be inserted without renumbering the rest.
    int row = 0;
    gtk_grid_attach(grid, heading("Audio"), 0, row++, 2, 1);
    v->driver = addRow(grid, row++, "Driver", *v);
    v->output = addRow(grid, row++, "Output device", *v);
    v->out1 = addRow(grid, row++, "Left output", *v);
    v->out2 = addRow(grid, row++, "Right output", *v);
    v->buffer = addRow(grid, row++, "Buffer size", *v);
    v->rate = addRow(grid, row++, "Sample rate", *v);
    gtk_grid_attach(grid, heading("MIDI"), 0, row++, 2, 1);
    v->midiIn = addRow(grid, row++, "Input", *v);
    v->inChannel = addRow(grid, row++, "Input channel", *v);
    v->midiOut = addRow(grid, row++, "Output", *v);
    v->outChannel = addRow(grid, row++, "Output channel", *v);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), GTK_WIDGET(grid));
    // Only now are all the combo pointers set; an earlier call would hand fill() null ones.
    refill(*v);
    // Shows the contents only; gtk_dialog_run() shows the dialog window itself.
    gtk_widget_show_all(GTK_WIDGET(grid));
    return dialog;
}

bool RunAudioMidiDialog(GtkWindow* parent, AudioHost& host) {
    // In no-I/O mode the host holds no backends, and the model needs references to real ones.
    if (!host.audioBackend() || !host.midiBackend()) {
        message(parent, GTK_MESSAGE_INFO, "Preferences", "Tambrix runs without audio and MIDI devices (--no-io).");
        return false;
    }
    // The model changes its own copy of the host's settings, so Cancel has nothing to undo. It is
    // declared before the dialog and outlives it.
    AudioMidiChoices choices(*host.audioBackend(), *host.midiBackend(), host.settings(), host.virtualInputName(),
                             host.virtualOutputName());
    GtkWidget* dialog = BuildAudioMidiDialog(parent, choices);
    // Closing the window gives another response than OK and so counts as Cancel.
    const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    if (!ok) return false;
    // Whether a stream runs is read from the host's status by ShowAudioError(). The return value
    // is true either way, since it tells that settings were applied, not that sound plays.
    host.apply(choices.settings());
    ShowAudioError(parent, host);
    return true;
}

bool ShowAudioError(GtkWindow* parent, const AudioHost& host) {
    // The host sets this text when none of its candidate devices opened and clears it at the next
    // attempt, so a running stream shows no box.
    if (host.status().errorText.empty()) return false;
    message(parent, GTK_MESSAGE_ERROR, host.status().errorTitle.c_str(), host.status().errorText.c_str());
    return true;
}

}  // namespace tbxdev
