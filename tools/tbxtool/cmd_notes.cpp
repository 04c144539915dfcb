// tbxtool notes LOOP.json: the MIDI note of every part of a loop in its own
// note map, with the tom part's tier notes, as the player and the MIDI writer
// use them.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "model/loop.h"
#include "model/notes.h"

namespace {

const char* const kUsage = "notes LOOP.json   part, note number, note name and label of every part";

// Part ids are the loop's own text: quoted and escaped so that one part is
// always one line.
std::string quotedId(const std::string& id) {
    return nlohmann::json(id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void line(const std::string& part, const char* what, int note, const std::string& label) {
    std::printf("%s %s%d %s %s\n", part.c_str(), what, note, tbx::noteName(note).c_str(), label.c_str());
}

int run(const tbxtool::Args& args) {
    if (args.size() != 1) return tbxtool::usageError(kUsage);
    std::string text;
    std::string err;
    if (!tbxtool::readFile(args[0], text, err)) return tbxtool::refuse(err);
    tbx::Loop loop;
    if (!tbx::Loop::fromJson(text, loop, &err)) return tbxtool::refuse(args[0] + ": " + err);

    const tbx::NoteAssign a = tbx::noteAssign(loop);
    std::printf("map %s\n", loop.note_map == 1 ? "compact" : "fixed");
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        const std::string part = quotedId(loop.tracks[i].id);
        line(part, "", a.notes[i], tbx::partLabel(loop, i));
        if (static_cast<int>(i) != a.tomTrack) continue;
        for (size_t k = 0; k < 3; ++k)
            if (a.tomTierNotes[k] >= 0) line(part, "tier ", a.tomTierNotes[k], tbx::kTomTierLabels[k]);
    }
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"notes", kUsage, &run});

}  // namespace
