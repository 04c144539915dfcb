#pragma once
// The audio and MIDI preferences dialog (GTK 3), a thin view of
// AudioMidiChoices: every change of a control goes to the model and the
// controls are filled again from it.

#include <gtk/gtk.h>

namespace tbxdev {

class AudioHost;
class AudioMidiChoices;

// Runs the dialog modally over `parent` (may be null). OK: the host closes
// its devices, writes the chosen settings to settings.ini and opens them
// (when that leaves no stream, the "Error" box says so); Cancel or closing
// the window changes nothing. True when OK applied settings. In no-I/O mode
// the devices are not looked at: a note says so and false comes back.
bool RunAudioMidiDialog(GtkWindow* parent, AudioHost& host);

// The "Please check the audio settings" box, titled "Error", when the host
// has no stream for want of a device; true when it was shown. For the
// window once it is up after the host's start.
bool ShowAudioError(GtkWindow* parent, const AudioHost& host);

// The dialog for `choices`, not yet run (tests build it without running it).
// Its response is GTK_RESPONSE_OK or GTK_RESPONSE_CANCEL; the choices must
// outlive it.
GtkWidget* BuildAudioMidiDialog(GtkWindow* parent, AudioMidiChoices& choices);

}  // namespace tbxdev
