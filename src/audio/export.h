#pragma once
// The export folder: "mix.wav", "stems/<stem>.wav" for every stem, "loop.mid"
// and "project.json".
//
// The folder is built under a temporary name beside its place and renamed
// there only when every file of it was written and closed without error, so
// an export that fails (a full disk, a file-size limit, an unwritable folder)
// or is abandoned leaves no folder behind. Every failure is reported with the
// file it hit.
//
// Exporting again under the same name (the name follows the style, tempo and
// seed, not the edits) replaces the earlier export whole, once the new one is
// complete. A folder of that name that holds anything an export does not
// write (a file of the user's, another folder, a link) is never changed: the
// export goes to "<name> 2", "<name> 3" ..., the first that is free or holds
// an earlier export.
//
// Stems arrive one at a time through StemSink: each is written as soon as it
// is handed over and may be freed by the caller right after, so a render never
// has to hold all its stems at once.
//
//   ExportWriter w;
//   if (!w.begin(folder, rate, 24)) return fail(w.error());   // before rendering
//   ... render, calling w.stem(name, audio) per stem and w.mix(mix) ...
//   if (!w.finish(loop, &edited)) return fail(w.error());
//
// Stems and mix may come in any order; finish() needs the mix.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/stereo.h"
#include "model/file_io.h"
#include "model/loop.h"

namespace tbx {

// Takes the stems of a render one by one, in the render's order.
class StemSink {
public:
    virtual ~StemSink() = default;
    // `name` is the stem's name (a part's id + "_" + sound id, or "reverb").
    // The sink keeps nothing of `audio` once it returns. False stops the
    // render: the sink has failed and holds the reason.
    virtual bool stem(const std::string& name, const Stereo& audio) = 0;
};

class ExportWriter final : public StemSink {
public:
    ExportWriter() = default;
    ExportWriter(const ExportWriter&) = delete;
    ExportWriter& operator=(const ExportWriter&) = delete;
    // An export not finished is removed with everything written so far.
    ~ExportWriter() override = default;

    // Checks the format and makes the temporary folder with its "stems"
    // (and the missing parents of `folder`). Call it before rendering: a
    // folder that cannot be made fails the export before any work.
    bool begin(const std::filesystem::path& folder, int rate, int bits);
    // Writes stems/<file name of the stem>.wav.
    bool stem(const std::string& name, const Stereo& audio) override;
    // Writes mix.wav.
    bool mix(const Stereo& audio);
    // Writes loop.mid (toMidi(loop, source)) and project.json (the source's
    // JSON text with two-space indentation, the loop's without a source),
    // then puts the folder in place.
    bool finish(const Loop& loop, const Loop* source);
    // Where finish() put the folder: the folder asked for, or a numbered one
    // beside it (see above); empty until then.
    const std::filesystem::path& placed() const { return placed_; }

    // The first failure: "cannot create <folder>: <cause>" or
    // "cannot write <folder>/<file>: <cause>"; "" while all is well.
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }

private:
    bool writeFile(const std::string& rel, const std::string& bytes);
    bool writeWavAt(const std::string& rel, const Stereo& audio);
    bool fail(std::string reason);
    bool place();

    FolderBuild build_;
    std::filesystem::path target_;
    std::filesystem::path placed_;
    int rate_ = 0;
    int bits_ = 0;
    bool begun_ = false;
    bool mixWritten_ = false;
    std::set<std::string> stemFiles_;  // lower-cased, for folders that ignore case
    std::string error_;
};

// The file name (without ".wav") of a stem: its name with the bytes a file
// name cannot hold ('/', '\\', control bytes) replaced by '_', "" "." and
// ".." replaced by "_", and cut to 200 bytes at a character boundary.
std::string stemFileName(const std::string& name);

// The whole export from a render held in full (drag files, small loops).
// `placed`, when given, receives where the folder went (see placed()).
bool exportFolder(const std::filesystem::path& folder, int rate, int bits, const Stereo& mix,
                  const std::vector<std::pair<std::string, Stereo>>& stems, const Loop& loop, const Loop* source,
                  std::string* err, std::filesystem::path* placed = nullptr);

}  // namespace tbx
