// The preferences dialog's GTK view over its model: a control changed by the
// user reaches the model, and the controls that depend on it are filled
// again from the model. Needs a display (ctest runs it under Xvfb, label
// gui); skipped without one.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "devices/dialog_gtk.h"
#include "devices/dialog_model.h"
#include "fake_backends.h"

namespace {

GtkComboBox* comboAt(GtkWidget* dialog, int row) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
    GtkGrid* grid = GTK_GRID(children->data);
    g_list_free(children);
    return GTK_COMBO_BOX(gtk_grid_get_child_at(grid, 1, row));
}

std::string activeText(GtkComboBox* combo) {
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

int items(GtkComboBox* combo) { return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr); }

TEST(DialogView, AChangedControlReachesTheModelAndItsDependentsAreFilledAgain) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display: the dialog's view is not tested here";
    tbxtest::FakeAudio audio(tbxtest::machine(true));
    tbxtest::FakeMidi midi;
    tbxdev::DeviceSettings s;
    tbxdev::fillDefaults(s, audio);  // JACK, system, 48 kHz
    tbxdev::AudioMidiChoices choices(audio, midi, s, "To TAMBRIX", "From TAMBRIX");
    GtkWidget* dialog = tbxdev::BuildAudioMidiDialog(nullptr, choices);
    enum Row { kDriver = 1, kOutput = 2, kLeft = 3, kBuffer = 5, kRate = 6, kMidiIn = 8, kInChannel = 9 };

    EXPECT_EQ(activeText(comboAt(dialog, kDriver)), "JACK");
    EXPECT_EQ(activeText(comboAt(dialog, kOutput)), "system");
    EXPECT_EQ(items(comboAt(dialog, kRate)), 1);
    EXPECT_EQ(activeText(comboAt(dialog, kBuffer)), "512");
    EXPECT_EQ(activeText(comboAt(dialog, kMidiIn)), "no input");
    EXPECT_EQ(activeText(comboAt(dialog, kInChannel)), "all");

    gtk_combo_box_set_active(comboAt(dialog, kDriver), 1);  // ALSA
    EXPECT_EQ(choices.settings().audio.driver, "ALSA");
    EXPECT_EQ(activeText(comboAt(dialog, kOutput)), "HDA Intel PCH: ALC3246 Analog (hw:0,0)");
    EXPECT_EQ(items(comboAt(dialog, kRate)), 3);
    EXPECT_EQ(activeText(comboAt(dialog, kRate)), "48000");

    gtk_combo_box_set_active(comboAt(dialog, kOutput), 1);  // the USB interface, four outputs
    EXPECT_EQ(items(comboAt(dialog, kLeft)), 4);
    gtk_combo_box_set_active(comboAt(dialog, kBuffer), 0);
    gtk_combo_box_set_active(comboAt(dialog, kMidiIn), 1);
    gtk_combo_box_set_active(comboAt(dialog, kInChannel), 10);
    EXPECT_EQ(choices.settings().audio.buffer, 64);
    EXPECT_EQ(choices.settings().midi.indev, "To TAMBRIX");
    EXPECT_EQ(choices.settings().midi.inchan, 10);
    gtk_widget_destroy(dialog);
}

}  // namespace
