/*
 * Renders a loop and exports it in one call, in one of two ways. Without out, the render streams
 * its stems and mix straight into the ExportWriter; with out, the whole render is held in memory
 * and written from there. Both ways share begin, which runs before the rendering, and finish.
 */
#include "audio/export_all.h"

#include "audio/export.h"

namespace tbx {

bool exportAll(const Loop& loop, const Catalog& catalog, const std::filesystem::path& folder, int rate, int bits,
               RenderMode mode, RenderResult* out, std::string* err, const Loop* source, RenderSummary* summary,
               std::filesystem::path* placed) {
    ExportWriter w;
    const auto failed = [&] {
        if (err) *err = w.error();
        return false;
    };
    const auto done = [&] {
        if (placed) *placed = w.placed();
        return true;
    };
    if (!w.begin(folder, rate, bits)) return failed();

    RenderSummary local;
    RenderSummary& sum = summary ? *summary : local;
    if (out == nullptr) {
        const bool ok = renderStreamed(
            loop, catalog, rate, mode, [&](const Stereo& mix, const Stereo*) { return w.mix(mix); }, &w, false, &sum);
        if (!ok || !w.finish(loop, source)) return failed();
        return done();
    }

    // The caller wants the render itself: hold it whole, write from it.
    RenderResult result = render(loop, catalog, rate, mode);
    // render does not fill a summary, so it is built here. The reset clears what a reused summary
    // held, as missing and stemNames are appended to.
    sum = RenderSummary{};
    sum.rate = result.rate;
    sum.frames = int64_t(result.mix.frames());
    sum.peakDb = result.peakDb;
    sum.limitDb = result.limitDb;
    for (size_t i = 0; i < loop.tracks.size(); ++i)
        if (catalog.byId(loop.tracks[i].sample) < 0) sum.missing.push_back(i);
    bool ok = w.mix(result.mix);
    for (const auto& [name, audio] : result.stems) {
        if (!ok) break;
        sum.stemNames.push_back(name);
        ok = w.stem(name, audio);
    }
    // out is assigned after finish succeeds, so a failed export leaves the caller's result
    // untouched.
    if (!ok || !w.finish(loop, source)) return failed();
    *out = std::move(result);
    return done();
}

}  // namespace tbx
