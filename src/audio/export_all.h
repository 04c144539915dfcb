#pragma once
// The export command's one call: render a loop and write its export folder
// ("mix.wav", "stems/", "loop.mid", "project.json") in one go.

#include <filesystem>
#include <string>

#include "audio/render.h"

namespace tbx {

// Renders `loop` at `rate` and writes the folder with `bits`-bit WAV files;
// `source` (the edited loop) supplies the MIDI note numbers and the project
// file, the written loop itself when null.
//
// With `out`, the whole render is held and handed over after a successful
// export. Without it, the stems are rendered and written one at a time, so
// that a long song never holds more than a few full-length buffers.
//
// The folder appears complete or not at all, in place of an earlier export
// of the same name or, when `folder` holds other files, beside it as
// "<folder> 2" ... (see ExportWriter); a folder that cannot be made fails
// before anything is rendered. False with the reason in `err` on any
// failure. `summary`, when given, receives what the render reports (missing
// sounds, peak, limit) either way; `placed` where the folder went.
bool exportAll(const Loop& loop, const Catalog& catalog, const std::filesystem::path& folder, int rate, int bits,
               RenderMode mode, RenderResult* out, std::string* err, const Loop* source,
               RenderSummary* summary = nullptr, std::filesystem::path* placed = nullptr);

}  // namespace tbx
