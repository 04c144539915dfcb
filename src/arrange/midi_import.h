#pragma once
// MIDI import: the hits of a read MIDI file replace the rhythms of the loop's
// parts. Notes are routed to parts through the loop's note map, parts the file
// plays but the loop lacks are added (when a generation context is given),
// and the hits are quantised onto the step grid keeping swing, fine timing,
// ratchets, flams and velocities, as two or four bars of locked rhythm.

#include <string>
#include <vector>

#include "model/loop.h"
#include "model/midi_file.h"

namespace tbx {

struct Ctx;

struct MidiImportResult {
    int hitsImported = 0;  // a ratchet counts its hits, a flam's grace hit 1
    int doubled = 0;       // dropped for a louder hit of the same part and step
    int flams = 0;
    int ratchets = 0;
    int pastBar4 = 0;      // dropped on or after the end of bar 4
    int leftOut = 0;       // hits whose note plays no part
    int bars = 0;          // 2 or 4 after a successful import
    std::vector<std::string> parts;     // labels of the parts that got hits
    std::vector<std::string> added;     // role labels of the parts added
    std::vector<int> leftOutNotes;      // distinct, ascending

    // One sentence (or a few) summing up the import, for the status line.
    std::string message() const;
};

// On success the imported loop replaces `loop`; on failure `loop` is
// unchanged and *err (when given) holds a sentence for the user. `result`
// keeps what was counted either way. With a null `ctx` no part is added.
bool importMidi(const Ctx* ctx, Loop& loop, const MidiFile& file, MidiImportResult& result, std::string* err);

}  // namespace tbx
