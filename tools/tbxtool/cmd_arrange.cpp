// tbxtool arrange LOOP.json [--cells] [--song]: the arranged loop, and with
// --cells the cells the fills and passes changed, one per line; with --song
// the song that song mode plays from it.
// tbxtool song LOOP.json: that song.
// tbxtool fill LOOP.json --bar B --kind KEY [--size S] [--seed N]: the same
// after the user chose a fill for a bar (with --size, the first take from
// --seed on that draws that size).

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "arrange/song.h"
#include "cli.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace {

const char* const kArrangeUsage =
    "arrange LOOP.json [--cells] [--song]   the arranged loop (and the cells fills changed); with --song the\n"
    "      song that song mode plays, whatever the loop's own setting";
const char* const kSongUsage = "song LOOP.json   the song the loop plays in song mode (52 bars)";
const char* const kFillUsage =
    "fill LOOP.json --bar B --kind KEY [--size subtle|medium|strong] [--seed N]   choose a bar's fill, then arrange";

void printCells(const tbx::Loop& arranged, const tbx::ArrangeInfo& info) {
    const int spb = arranged.steps_per_bar > 0 ? arranged.steps_per_bar : 1;
    for (const tbx::FillCell& c : info.cells()) {
        std::string flags;
        if (c.flags & tbx::kCellFill) flags += "fill,";
        if (c.flags & tbx::kCellAccent) flags += "accent,";
        if (c.flags & tbx::kCellEnergy) flags += "energy,";
        if (c.flags & tbx::kCellDetail) flags += "detail,";
        if (!flags.empty()) flags.pop_back();
        std::printf("cell bar %d step %d part %s %s hit %d base %d prob %d ratchet %d\n", c.step / spb + 1, c.step,
                    tbxtool::shown(c.track).c_str(), flags.empty() ? "-" : flags.c_str(), c.hit ? 1 : 0,
                    c.baseHit ? 1 : 0, c.prob, c.ratchet);
    }
}

// Song mode changes the arrangement too (it writes no loop-end fill), so the
// song is unfolded from the loop arranged with song mode on: what is played.
tbx::Loop songOf(tbx::Loop loop, tbx::ArrangeInfo* info) {
    loop.song_mode = true;
    return info != nullptr ? tbx::songFrom(tbx::arrange(loop, info)) : tbx::playable(loop);
}

int arrangeCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    const bool cells = tbxtool::takeFlag(args, "--cells");
    const bool song = tbxtool::takeFlag(args, "--song");
    if (args.size() != 1) return tbxtool::usageError(kArrangeUsage);
    tbx::Loop loop;
    std::string err;
    if (!tbxtool::readLoop(args[0], loop, err)) return tbxtool::refuse(err);
    tbx::ArrangeInfo info;
    // The cells stay those of the arranged loop: the step grid shows it in
    // song mode too.
    const tbx::Loop out = song ? songOf(loop, cells ? &info : nullptr) : tbx::arrange(loop, cells ? &info : nullptr);
    std::printf("%s\n", out.toJson(2).c_str());
    if (cells) printCells(out, info);
    return tbxtool::kOk;
}

int songCmd(const tbxtool::Args& args) {
    if (args.size() != 1) return tbxtool::usageError(kSongUsage);
    tbx::Loop loop;
    std::string err;
    if (!tbxtool::readLoop(args[0], loop, err)) return tbxtool::refuse(err);
    std::printf("%s\n", songOf(loop, nullptr).toJson(2).c_str());
    return tbxtool::kOk;
}

// The size a take of the user's fill on `bar` draws, as the arrangement draws it.
tbx::FillSize takeSize(const tbx::Loop& loop, int bar, uint32_t seed) {
    const int spb = loop.steps_per_bar > 0 ? loop.steps_per_bar : 1;
    tbx::Rng s = tbx::fillTakeStream(loop, bar, seed);
    return tbx::drawTakeSize(s, bar, tbx::arrangedLength(loop) / spb);
}

int fillCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string barText, kind, sizeText, seedText;
    if (!tbxtool::takeOption(args, "--bar", barText) || !tbxtool::takeOption(args, "--kind", kind))
        return tbxtool::usageError(kFillUsage);
    const bool hasSize = tbxtool::takeOption(args, "--size", sizeText);
    const bool hasSeed = tbxtool::takeOption(args, "--seed", seedText);
    int bar = 0, seed = 0;
    if (args.size() != 1 || !tbxtool::parseInt(barText, 0, 3, bar) ||
        (hasSeed && !tbxtool::parseInt(seedText, 0, 2147483647, seed)))
        return tbxtool::usageError(kFillUsage);
    tbx::Fill fill;
    if (kind != "none" && !tbx::fillFromKey(kind, fill)) return tbxtool::refuse("unknown fill kind: " + kind);
    tbx::Loop loop;
    std::string err;
    if (!tbxtool::readLoop(args[0], loop, err)) return tbxtool::refuse(err);
    if (hasSize) {
        const tbx::FillSize want = sizeText == "subtle"   ? tbx::FillSize::Subtle
                                   : sizeText == "medium" ? tbx::FillSize::Medium
                                   : sizeText == "strong" ? tbx::FillSize::Strong
                                                          : static_cast<tbx::FillSize>(-1);
        if (static_cast<int>(want) < 0) return tbxtool::usageError(kFillUsage);
        uint32_t take = hasSeed && seed > 0 ? static_cast<uint32_t>(seed) : 1u;
        for (int tries = 0; tries < 1000 && takeSize(loop, bar, take) != want; ++tries) ++take;
        if (takeSize(loop, bar, take) != want)
            return tbxtool::refuse("no take of bar " + std::to_string(bar) + " draws a " + sizeText +
                                   " fill (strong fills are drawn for the last bar only)");
        seed = static_cast<int>(take);
    }
    tbx::setBarFill(loop, bar, kind, static_cast<uint32_t>(seed));
    tbx::ArrangeInfo info;
    const tbx::Loop arranged = tbx::arrange(loop, &info);
    std::printf("%s\n", arranged.toJson(2).c_str());
    printCells(arranged, info);
    return tbxtool::kOk;
}

const bool registeredArrange = tbxtool::registerCommand({"arrange", kArrangeUsage, &arrangeCmd});
const bool registeredSong = tbxtool::registerCommand({"song", kSongUsage, &songCmd});
const bool registeredFill = tbxtool::registerCommand({"fill", kFillUsage, &fillCmd});

}  // namespace
