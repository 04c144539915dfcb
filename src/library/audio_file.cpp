/*
 * Routes audio data to the WAV or AIFF decoder, gathers audio files from folders, and writes
 * sounds as 24-bit WAV. Images in memory are routed by their first four bytes, files by their
 * extension. The file search uses the same extension tests as the decoder choice, so it offers
 * only names that decodeAudio accepts.
 */
#include "library/audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>

#include "library/aiff.h"
#include "library/wav.h"
#include "library/wav_write.h"
#include "model/file_io.h"

namespace tbx {

namespace fs = std::filesystem;

bool decodeAudioBytes(const uint8_t* data, size_t size, Sample& sample, std::string& error) {
    if (data != nullptr && size >= 12) {
        if (std::memcmp(data, "RIFF", 4) == 0) return decodeWavBytes(data, size, sample, error);
        if (std::memcmp(data, "FORM", 4) == 0) return decodeAiffBytes(data, size, sample, error);
    }
    error = "not a WAV or AIFF file";
    return false;
}

std::string ext(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    // Only A to Z are changed, which keeps the result independent of the locale.
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return e;
}

namespace {
bool isWavExt(const std::string& e) { return e == ".wav" || e == ".wave"; }
bool isAiffExt(const std::string& e) { return e == ".aif" || e == ".aiff" || e == ".aifc"; }
}  // namespace

bool isAudioExtension(const std::string& e) { return isWavExt(e) || isAiffExt(e); }

bool decodeAudio(const std::string& path, Sample& sample, std::string& error, std::size_t maxBytes) {
    const std::string e = ext(path);
    if (isWavExt(e)) return decodeWav(path, sample, error, maxBytes);
    if (isAiffExt(e)) return decodeAiff(path, sample, error, maxBytes);
    error = "not a WAV or AIFF file";
    return false;
}

std::vector<fs::path> collectAudio(const std::vector<fs::path>& paths, size_t limit) {
    std::vector<fs::path> out;
    std::set<std::string> seen;
    // The limit is tested before the path is recorded. The path text is the key, so a file given
    // directly and met again under its folder with the same spelling is taken once.
    auto offer = [&](const fs::path& file) {
        const std::string name = file.filename().string();
        if (name.empty() || name[0] == '.') return;
        const std::string e = ext(name);
        if (!isWavExt(e) && !isAiffExt(e)) return;
        if (out.size() >= limit) return;
        if (!seen.insert(file.string()).second) return;
        out.push_back(file);
    };

    for (const fs::path& given : paths) {
        if (out.size() >= limit) break;
        std::error_code ec;
        if (fs::is_directory(given, ec)) {
            // The error-code forms report failures without throwing. A folder that cannot be
            // opened is skipped, and an error during the walk ends that folder only.
            fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec);
            if (ec) continue;
            for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (ec || out.size() >= limit) break;
                // A separate code lets an entry whose type cannot be read be passed over without
                // disturbing the walk.
                std::error_code fec;
                if (it->is_regular_file(fec)) offer(it->path());
            }
        } else if (fs::is_regular_file(given, ec)) {
            offer(given);
        }
    }
    // The limit applies in the order of discovery, before this sort, so a full list need not hold
    // the first paths by name.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> wav24Bytes(const Sample& s) {
    // A right channel that does not cover the left is not paired with it:
    // the sound is written as mono rather than reading past its end.
    return wavBytes(s.rate, s.left.data(), rightOrLeft(s), s.left.size(), 24);
}

bool writeWav24(const std::string& path, const Sample& sample, std::string& error) {
    // The RIFF size fields are 32 bits: a longer sound cannot be described.
    if (uint64_t(sample.left.size()) > wavMaxFrames(24)) {
        error = "write failed";
        return false;
    }
    AtomicFile out;
    if (!out.open(path)) {
        error = "cannot write";
        return false;
    }
    const std::vector<uint8_t> bytes = wav24Bytes(sample);
    // The commit is reached only after a complete write; either failure gives the same message.
    if (!out.write(bytes.data(), bytes.size()) || !out.commit()) {
        error = "write failed";
        return false;
    }
    return true;
}

}  // namespace tbx
