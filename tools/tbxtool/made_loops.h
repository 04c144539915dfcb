#pragma once
// The loops that `tbxtool loops` writes, as the reports over them find them:
// "loop_" and digits, ".wav", regular files only, in name order, each with
// its truth beside it in "loop_NNN.json".

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "demolib/loopmaker.h"
#include "cli.h"

namespace tbxtool {

inline bool madeLoopName(const std::string& name) {
    if (name.size() < 9 || name.rfind("loop_", 0) != 0 || name.substr(name.size() - 4) != ".wav") return false;
    return std::all_of(name.begin() + 5, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

// The made loops' file names in `dir`; false with the reason when the folder
// cannot be read or holds none.
inline bool madeLoopNames(const std::filesystem::path& dir, std::vector<std::string>& names, std::string& error) {
    names.clear();
    if (error = folderRefusal(dir.string()); !error.empty()) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code fec;
        if (madeLoopName(name) && it->is_regular_file(fec)) names.push_back(name);
    }
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
    }
    if (names.empty()) {
        error = dir.string() + ": no loop_NNN.wav files";
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// The truth beside made loop `wavName` in `dir`; false with the reason,
// naming the file.
inline bool readMadeTruth(const std::filesystem::path& dir, const std::string& wavName, tbxdemo::LoopTruth& truth,
                          std::string& error) {
    const std::filesystem::path file = dir / (wavName.substr(0, wavName.size() - 4) + ".json");
    std::string text;
    if (!readFile(file.string(), text, error, 1 << 24)) return false;
    if (tbxdemo::parseTruthJson(text, truth, error)) return true;
    error = file.string() + ": " + error;
    return false;
}

}  // namespace tbxtool
