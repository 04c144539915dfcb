/*
 * Writes an export into a temporary build folder and moves it to its final name as the last step.
 * begin has to succeed first; stem and mix then add WAV files, and finish adds the MIDI and JSON
 * files and calls place. Both write helpers check begun_ and the stored error, and failures go
 * through fail, which discards the build, so after one error further writes are refused until
 * begin clears it. The folder tests decide whether place may replace what already stands at a
 * name.
 */
#include "audio/export.h"

#include <cctype>

#include "audio/writers.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

// Leaves room for ".wav", a "-NN" to tell names apart and the temporary
// writer's suffix within the 255 bytes most file systems allow.
constexpr std::size_t kMaxStemNameBytes = 200;

// Beyond "<name> 999" something is wrong with the folder, not a name short.
constexpr int kMaxNumberedName = 999;

// The cast matters: std::tolower is undefined for a negative char, which bytes of a UTF-8 name can
// be.
std::string lowerAscii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether every entry of `folder` passes `ok`; false when it cannot be listed.
template <class Test>
bool everyEntry(const fs::path& folder, Test ok) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (!ok(*it)) return false;
    // A listing error ends the loop just as the last entry does, so ec tells the two apart. An
    // empty folder passes.
    return !ec;
}

fs::file_type typeOf(const fs::directory_entry& e) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a WAV file is neither regular nor a
    // directory and fails the tests below. An error gives unknown, which fails them too.
    const fs::file_type t = e.symlink_status(ec).type();
    return ec ? fs::file_type::unknown : t;
}

bool isStemFile(const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    return typeOf(e) == fs::file_type::regular && name.size() > 4 && name.ends_with(".wav");
}

bool isExportEntry(const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    // Any subset of the export's entries passes, so a folder without mix.wav still counts. One
    // foreign file inside "stems" is enough to refuse the whole folder.
    if (name == "stems") return typeOf(e) == fs::file_type::directory && everyEntry(e.path(), isStemFile);
    return (name == "mix.wav" || name == "loop.mid" || name == "project.json") && typeOf(e) == fs::file_type::regular;
}

// Whether `folder` holds nothing but what ExportWriter writes (a song's
// export too: more stems, the same files), so that it may be replaced. Links
// are never followed: a link is somebody else's.
bool holdsOnlyAnExport(const fs::path& folder) {
    try {
        return everyEntry(folder, isExportEntry);
    } catch (...) {
        // Building path strings can throw; a folder that could not be examined counts as somebody
        // else's and is not replaced.
        return false;
    }
}

}  // namespace

std::string stemFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 names survive; "a/b" becomes "a_b".
        out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
    }
    if (out.size() > kMaxStemNameBytes) {
        // out[cut] is the first byte dropped. If a two-byte character fills bytes 199 and 200,
        // byte 200 is a continuation byte, so cut moves to 199 and the whole character goes.
        std::size_t cut = kMaxStemNameBytes;
        // Never end inside a UTF-8 sequence: step back over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..") out = "_";
    return out;
}

bool ExportWriter::fail(std::string reason) {
    // The first reason stays, since later calls fail merely as a consequence. Callers build the
    // reason, often from build_.error(), before the discard runs. The false result lets them
    // return fail(...) directly.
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
    // The format is checked before the build folder is made, so a bad depth or rate creates
    // nothing on disk.
    if (!wavBitsSupported(bits)) return fail("unsupported bit depth " + std::to_string(bits));
    if (rate <= 0) return fail("unsupported sample rate " + std::to_string(rate));
    placed_.clear();
    if (!build_.begin(folder, true)) return fail("cannot create " + folder.string() + ": " + build_.error());
    std::error_code ec;
    fs::create_directory(build_.path() / "stems", ec);
    if (ec) return fail("cannot create " + (folder / "stems").string() + ": " + ec.message());
    begun_ = true;
    return true;
}

bool ExportWriter::writeFile(const std::string& rel, const std::string& bytes) {
    // After an earlier failure this text is dropped in favour of the first error; it shows when
    // begin was not called or finish has already succeeded.
    if (!begun_ || failed()) return fail("export not begun");
    // The file goes into the build folder, but the message names its place under target_, which is
    // the path the user knows.
    const std::string why = writeFileAtomic(build_.path() / rel, bytes);
    if (!why.empty()) return fail("cannot write " + (target_ / rel).string() + ": " + why);
    return true;
}

bool ExportWriter::writeWavAt(const std::string& rel, const Stereo& audio) {
    if (!begun_ || failed()) return fail("export not begun");
    // A right channel shorter than the left, such as an empty one, is replaced by the left, so the
    // writer does not read past its end.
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
    // The number is added to base each time, not to the last try: "Kick", "kick" and "KICK" become
    // "Kick", "kick-2" and "KICK-3".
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
    if (!place()) return false;
    // Closes the writer: the build has been moved away, so further writes need a new begin.
    begun_ = false;
    return true;
}

bool ExportWriter::place() {
    const fs::path& first = build_.target();
    for (int n = 1; n <= kMaxNumberedName; ++n) {
        const fs::path at = n == 1 ? first : fs::path(first.string() + " " + std::to_string(n));
        switch (build_.commitAt(at, &holdsOnlyAnExport)) {
            case FolderBuild::Placed::done: placed_ = at; return true;
            // Leaves the switch, not the loop: the next numbered name is tried, "<name> 2" after
            // the plain one.
            case FolderBuild::Placed::taken: break;
            case FolderBuild::Placed::failed: return fail("cannot create " + at.string() + ": " + build_.error());
        }
    }
    return fail("cannot create " + first.string() + ": it and every numbered name up to " +
                std::to_string(kMaxNumberedName) + " hold other files");
}

bool exportFolder(const fs::path& folder, int rate, int bits, const Stereo& mix,
                  const std::vector<std::pair<std::string, Stereo>>& stems, const Loop& loop, const Loop* source,
                  std::string* err, fs::path* placed) {
    ExportWriter w;
    // Each step runs only if those before it succeeded. When one fails, w goes out of scope
    // unfinished and its build is removed.
    bool ok = w.begin(folder, rate, bits) && w.mix(mix);
    for (std::size_t i = 0; ok && i < stems.size(); ++i) ok = w.stem(stems[i].first, stems[i].second);
    ok = ok && w.finish(loop, source);
    if (!ok && err) *err = w.error();
    if (ok && placed) *placed = w.placed();
    return ok;
}

}  // namespace tbx
