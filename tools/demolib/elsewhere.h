#pragma once
// Drum loops made from sounds that are not the demo library's: sampled kits
// (Hydrogen drum kit folders: a drumkit.xml naming each instrument and its
// sample files) and a synthesiser whose drums are far from the demo
// library's (808 sine-sweep kicks with long tails, band-passed noise snares,
// 808 snare and clap, square-wave metallic hats). The loops play figures of
// real genres at their usual tempi through the same loop maker, so their
// truth is written as the demo set's is, with the kit and the style named:
// a set can be split by kit (train on some, measure on kits never heard).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demolib/loopmaker.h"

namespace tbxdemo {

struct OneShot {
    std::string name;  // the instrument's name in its kit
    Sound sound;
    int rate = 44100;
};

struct ElsewhereKit {
    std::string name;                  // "synth-3", "hydrogen:VariBreaks"
    int synth = 0;                     // > 0: synthesised kit number `synth`, no samples
    bool music = false;                // song snippets (demolib/music.h), a training synth kit's drums low beneath
    std::vector<OneShot> parts[kLoopParts];
};

// The synthesised kit number `number` (1, 2, ...); each number is another kit.
ElsewhereKit synthKit(int number);

// The part a sampled instrument plays, from its name ("Kick Low 1",
// "Hi-Hat Open (Paiste)", "Ride Bell" ...); false for names that say nothing
// a loop could use.
bool partOfInstrument(const std::string& name, LoopPart& part);

// The "music" source: snippets of songs, not drum loops, for checking that
// loop to kit refuses them (their truth names the drums beneath, if any).
ElsewhereKit musicKit();

// Reads one kit folder: its drumkit.xml and, per instrument a part is known
// for, the loudest layer's sample file (WAV, AIFF; FLAC when built with
// libsndfile). Instruments that cannot be used are listed in `problems`
// (missing or unreadable files, names of another folder) and left out. False
// with a reason when there is no drumkit.xml, it is not well-formed XML, or
// no instrument is left.
bool loadHydrogenKit(const std::string& folder, ElsewhereKit& kit, std::vector<std::string>& problems,
                     std::string& error);

// The kit folders under `root` (those holding a drumkit.xml), in name order;
// `root` itself when it is one.
std::vector<std::string> hydrogenKitFolders(const std::string& root);

// Whether FLAC samples can be read (the tool was built with libsndfile).
bool canReadFlac();

// The sounds one loop plays: one per part, chosen by `seed` among the kit's,
// at `rate`.
LoopSounds kitSounds(const ElsewhereKit& kit, int rate, bool stereo, uint64_t seed);

// `count` specs cycling through the genre figures at their usual tempi and
// swing, the kits named in turn, with tails, noise, reverb and humanizing.
std::vector<LoopSpec> elsewhereSet(int count, uint64_t seed, const std::vector<std::string>& kitNames);

// Renders and writes elsewhereSet(count, seed, names of `kits`) as writeLoopSet
// does. False with a reason when a file cannot be written.
bool writeElsewhereSet(const std::string& dir, const std::vector<ElsewhereKit>& kits, int count, uint64_t seed,
                       std::string& error, const std::function<void(int index, const LoopSpec& spec)>& written = {});

}  // namespace tbxdemo
