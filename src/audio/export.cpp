#include "audio/export.h"

#include <cctype>

#include "audio/writers.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

// Leaves room for ".wav", a "-NN" to tell names apart and the temporary
// writer's suffix within the 255 bytes most file systems allow.
constexpr std::size_t kMaxStemNameBytes = 200;

std::string lowerAscii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string stemFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
    }
    if (out.size() > kMaxStemNameBytes) {
        std::size_t cut = kMaxStemNameBytes;
        // Never end inside a UTF-8 sequence: step back over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..") out = "_";
    return out;
}

bool ExportWriter::fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    build_.discard();
    return false;
}

bool ExportWriter::begin(const fs::path& folder, int rate, int bits) {
    build_.discard();
    error_.clear();
    stemFiles_.clear();
    begun_ = false;
    mixWritten_ = false;
    target_ = folder;
    rate_ = rate;
    bits_ = bits;
    if (!wavBitsSupported(bits)) return fail("unsupported bit depth " + std::to_string(bits));
    if (rate <= 0) return fail("unsupported sample rate " + std::to_string(rate));
    if (!build_.begin(folder)) return fail("cannot create " + folder.string() + ": " + build_.error());
    std::error_code ec;
    fs::create_directory(build_.path() / "stems", ec);
    if (ec) return fail("cannot create " + (folder / "stems").string() + ": " + ec.message());
    begun_ = true;
    return true;
}

bool ExportWriter::writeFile(const std::string& rel, const std::string& bytes) {
    if (!begun_ || failed()) return fail("export not begun");
    const std::string why = writeFileAtomic(build_.path() / rel, bytes);
    if (!why.empty()) return fail("cannot write " + (target_ / rel).string() + ": " + why);
    return true;
}

bool ExportWriter::writeWavAt(const std::string& rel, const Stereo& audio) {
    if (!begun_ || failed()) return fail("export not begun");
    const float* right = audio.right.size() >= audio.left.size() ? audio.right.data() : audio.left.data();
    const std::string why =
        writeWavFile(build_.path() / rel, rate_, audio.left.data(), right, audio.frames(), bits_);
    if (!why.empty()) return fail("cannot write " + (target_ / rel).string() + ": " + why);
    return true;
}

bool ExportWriter::stem(const std::string& name, const Stereo& audio) {
    // Two names that differ only in what a file name cannot hold, or in
    // case, would overwrite each other: the later one gets a number.
    const std::string base = stemFileName(name);
    std::string file = base;
    for (int n = 2; stemFiles_.count(lowerAscii(file)) != 0; ++n) file = base + "-" + std::to_string(n);
    if (!writeWavAt("stems/" + file + ".wav", audio)) return false;
    stemFiles_.insert(lowerAscii(file));
    return true;
}

bool ExportWriter::mix(const Stereo& audio) {
    if (!writeWavAt("mix.wav", audio)) return false;
    mixWritten_ = true;
    return true;
}

bool ExportWriter::finish(const Loop& loop, const Loop* source) {
    if (!begun_ || failed()) return fail("export not begun");
    if (!mixWritten_) return fail("no mix to export");
    const std::vector<uint8_t> midi = toMidi(loop, source);
    if (!writeFile("loop.mid", std::string(midi.begin(), midi.end()))) return false;
    if (!writeFile("project.json", (source ? *source : loop).toJson(2))) return false;
    if (!build_.commit()) return fail("cannot create " + target_.string() + ": " + build_.error());
    begun_ = false;
    return true;
}

bool exportFolder(const fs::path& folder, int rate, int bits, const Stereo& mix,
                  const std::vector<std::pair<std::string, Stereo>>& stems, const Loop& loop, const Loop* source,
                  std::string* err) {
    ExportWriter w;
    bool ok = w.begin(folder, rate, bits) && w.mix(mix);
    for (std::size_t i = 0; ok && i < stems.size(); ++i) ok = w.stem(stems[i].first, stems[i].second);
    ok = ok && w.finish(loop, source);
    if (!ok && err) *err = w.error();
    return ok;
}

}  // namespace tbx
