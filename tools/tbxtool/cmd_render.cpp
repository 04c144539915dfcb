// tbxtool render LOOP.json OUT.wav [...]: the loop as it plays (arranged, or
// the song in song mode), rendered to a WAV file, with its stems in a folder
// when asked; parts whose sound the library lacks are silent and named.
// tbxtool export LOOP.json DIR [...]: the export folder (mix, stems, MIDI and
// project), stems written one at a time so that a long song fits in memory;
// an earlier export in DIR is replaced, a DIR holding other files is kept and
// the export goes to "DIR 2" ...
// tbxtool duck --curve NAME --release R --depth D --bpm B: the ducking gain of
// one setting over one beat.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "arrange/arrange.h"
#include "audio/export.h"
#include "audio/export_all.h"
#include "audio/render.h"
#include "audio/writers.h"
#include "catalog_args.h"
#include "cli.h"
#include "model/loop.h"
#include "packages/duck_table.h"

namespace {

namespace fs = std::filesystem;

const char* const kRenderUsage =
    "render LOOP.json OUT.wav [--library DIR] [--user DIR] [--song] [--rate R] [--bits 16|24|32f]\n"
    "      [--zorva AMOUNT] [--stems DIR]   the loop as it plays, as a WAV file (stems in DIR)";
const char* const kExportUsage =
    "export LOOP.json DIR [--library DIR] [--user DIR] [--song] [--rate R] [--bits 16|24|32f] [--zorva AMOUNT]\n"
    "      the export folder: mix.wav, stems/, loop.mid, project.json";
const char* const kDuckUsage =
    "duck --curve NAME --release R --depth D --bpm B   the ducking gain over one beat (NAME: tight, smooth,\n"
    "      pump, duck_length_tight, duck_length_smooth, duck_length_pump)";

// What render and export share: the loop as played, the catalog, the format.
struct Job {
    tbx::Loop source;  // as read (with --zorva applied)
    tbx::Loop loop;    // what plays
    std::shared_ptr<const tbx::Catalog> catalog;
    int rate = 48000;
    int bits = 24;
};

bool parseBits(const std::string& word, int& bits) {
    if (word == "16" || word == "24") {
        bits = std::stoi(word);
        return true;
    }
    if (word == "32f" || word == "32") {
        bits = 32;
        return true;
    }
    return false;
}

// Takes the shared options from `args`; returns kOk, or the exit status.
int readJob(tbxtool::Args& args, const char* usage, Job& job) {
    std::string rateText, bitsText, zorvaText;
    tbxtool::Folders folders;
    if (!tbxtool::takeFolders(args, folders)) return tbxtool::usageError(usage);
    const bool song = tbxtool::takeFlag(args, "--song");
    if (tbxtool::takeOption(args, "--rate", rateText) && !tbxtool::parseInt(rateText, 8000, 192000, job.rate))
        return tbxtool::usageError(usage);
    if (tbxtool::takeOption(args, "--bits", bitsText) && !parseBits(bitsText, job.bits))
        return tbxtool::usageError(usage);
    int zorva = -1;
    if (tbxtool::takeOption(args, "--zorva", zorvaText) && !tbxtool::parseInt(zorvaText, 0, 100, zorva))
        return tbxtool::usageError(usage);
    if (args.size() != 2) return tbxtool::usageError(usage);

    std::string err;
    if (!tbxtool::readLoop(args[0], job.source, err)) return tbxtool::refuse(err);
    if (zorva >= 0) {
        job.source.zorva_amount = zorva;
        job.source.zorva_on = zorva > 0;
    }
    tbx::Loop playing = job.source;
    if (song) playing.song_mode = true;
    job.loop = tbx::playable(playing);
    job.catalog = tbxtool::loadCatalog(folders, err);
    if (!job.catalog) return tbxtool::refuse(err);
    return tbxtool::kOk;
}

void printSummary(const Job& job, const tbx::RenderSummary& s) {
    std::printf("rate %d frames %lld stems %zu peak %.2f dBFS limit %.2f dB\n", s.rate,
                static_cast<long long>(s.frames), s.stemNames.size(), double(s.peakDb), double(s.limitDb));
    for (const size_t i : s.missing) {
        const tbx::Track& t = job.loop.tracks[i];
        std::printf("missing sound %s (part %s): silent\n", tbxtool::shown(t.sample).c_str(),
                    tbxtool::shown(t.id).c_str());
    }
}

// Writes each stem as DIR/<stem>.wav as soon as it arrives.
class FolderStems final : public tbx::StemSink {
public:
    FolderStems(fs::path dir, int rate, int bits) : dir_(std::move(dir)), rate_(rate), bits_(bits) {}
    bool stem(const std::string& name, const tbx::Stereo& audio) override {
        const fs::path path = dir_ / (tbx::stemFileName(name) + ".wav");
        return tbx::writeWav(path, rate_, audio, bits_, &error_);
    }
    const std::string& error() const { return error_; }

private:
    fs::path dir_;
    int rate_;
    int bits_;
    std::string error_;
};

int renderCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string stemsDir;
    const bool wantStems = tbxtool::takeOption(args, "--stems", stemsDir);
    Job job;
    if (const int status = readJob(args, kRenderUsage, job); status != tbxtool::kOk) return status;
    const fs::path out = args[1];

    std::unique_ptr<FolderStems> stems;
    if (wantStems) {
        std::error_code ec;
        fs::create_directories(stemsDir, ec);
        if (ec) return tbxtool::refuse("cannot create " + stemsDir + ": " + ec.message());
        stems = std::make_unique<FolderStems>(stemsDir, job.rate, job.bits);
    }
    std::string err;
    tbx::RenderSummary summary;
    const bool ok = tbx::renderStreamed(
        job.loop, *job.catalog, job.rate, tbx::RenderMode::Loop,
        [&](const tbx::Stereo& mix, const tbx::Stereo*) { return tbx::writeWav(out, job.rate, mix, job.bits, &err); },
        stems.get(), false, &summary);
    if (!ok) return tbxtool::refuse(err.empty() && stems ? stems->error() : err);
    printSummary(job, summary);
    return tbxtool::kOk;
}

int exportCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    Job job;
    if (const int status = readJob(args, kExportUsage, job); status != tbxtool::kOk) return status;
    const fs::path folder = args[1];
    tbx::RenderSummary summary;
    std::string err;
    fs::path placed;
    if (!tbx::exportAll(job.loop, *job.catalog, folder, job.rate, job.bits, tbx::RenderMode::Loop, nullptr, &err,
                        &job.source, &summary, &placed))
        return tbxtool::refuse(err);
    printSummary(job, summary);
    std::printf("%s\n", tbxtool::shown(placed.string()).c_str());
    return tbxtool::kOk;
}

int duckCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string curve, release, depth, bpm;
    if (!tbxtool::takeOption(args, "--curve", curve) || !tbxtool::takeOption(args, "--release", release) ||
        !tbxtool::takeOption(args, "--depth", depth) || !tbxtool::takeOption(args, "--bpm", bpm) || !args.empty())
        return tbxtool::usageError(kDuckUsage);
    tbx::DuckTableSpec spec;
    if (!tbxtool::parseFloat(release, spec.release) || !tbxtool::parseFloat(depth, spec.depthPct) ||
        !tbxtool::parseDouble(bpm, spec.bpm))
        return tbxtool::usageError(kDuckUsage);
    if (!tbx::duckCurveByName(curve, spec.curve, spec.shape))
        return tbxtool::refuse("unknown curve: " + tbxtool::shown(curve));
    std::vector<tbx::DuckRow> rows;
    std::string err;
    if (!tbx::duckTable(spec, rows, err)) return tbxtool::refuse(err);
    std::fputs(tbx::duckTableText(spec, rows).c_str(), stdout);
    return tbxtool::kOk;
}

const bool registeredRender = tbxtool::registerCommand({"render", kRenderUsage, &renderCmd});
const bool registeredExport = tbxtool::registerCommand({"export", kExportUsage, &exportCmd});
const bool registeredDuck = tbxtool::registerCommand({"duck", kDuckUsage, &duckCmd});

}  // namespace
