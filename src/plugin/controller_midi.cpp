// MIDI notes: importing a Standard MIDI File into the edited loop's parts as
// locked rhythms, choosing the note map the parts play on, and numbering the
// compact notes again. Reading, importing and mapping belong to the loop
// model (model/midi_file, model/midi_import, model/notes).

#include <cstdint>
#include <string>
#include <vector>

#include "arrange/midi_import.h"
#include "model/file_io.h"
#include "model/midi_file.h"
#include "model/notes.h"
#include "plugin/controller.h"

namespace tbx {

namespace {

constexpr const char* kNoLoop = "Make a loop first.";

// The sentence for a file that could not be read whole. A file that is not
// there or is no regular file (a folder, a pipe, a device) cannot be opened;
// one that grew past the ceiling while being read is too big like any other.
std::string readRefusal(const FileStatus& s) {
    switch (s.error) {
        case FileError::tooLarge: return "The MIDI file is too big.";
        case FileError::io:
        case FileError::noMemory: return "Couldn't read the MIDI file.";
        default: return "Couldn't open the MIDI file.";
    }
}

}  // namespace

bool Tambrix::ImportMidi(const std::string& path, std::string& message) {
    // Every refusal before the push leaves the loop and both lists alone.
    const auto refuse = [&](const std::string& why) {
        message = why;
        status = why;
        return false;
    };
    if (!hasLoop || !catalog) return refuse(kNoLoop);
    const FileRead read = readFileCapped(path, kMidiMaxBytes);
    if (!read.ok()) return refuse(readRefusal(read.status));
    const std::vector<uint8_t> bytes(read.bytes.begin(), read.bytes.end());
    MidiFile file;
    std::string error;
    if (!readMidi(bytes, file, &error)) return refuse(error);
    tbx::Ctx* context = nullptr;
    if (!Ctx(context)) return refuse(kNoLoop);

    Push();
    MidiImportResult result;
    if (!importMidi(context, loop, file, result, &error)) {
        Fail(error);
        message = error;
        return false;
    }
    ApplyKey();
    PublishSnapshot();
    message = result.message();
    status = message;
    return true;
}

void Tambrix::SetNoteMap(int mode) {
    if ((mode != 0 && mode != 1) || !hasLoop || mode == loop.note_map) return;
    Push();
    setNoteMap(loop, mode);
    ApplyKey();
    PublishSnapshot();
    status = mode == 1 ? "Compact notes: the parts from C5 up in their order. Each keeps its note."
                       : "Fixed notes: every kind of part has its own note (Kick C5, Clap C#5, Snare D5 ...).";
}

void Tambrix::RenumberNotes() {
    if (!hasLoop || loop.note_map != 1) return;
    Push();
    repackNotes(loop);
    ApplyKey();
    PublishSnapshot();
    status = "Notes numbered again from C5 in the order of the parts.";
}

}  // namespace tbx
