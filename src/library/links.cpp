/*
 * Turns a library's links file into a list of entries whose two paths both pass the library path
 * rule. A missing file is silent, an unreadable or foreign one gives an empty list and one problem
 * line, and a bad entry costs only itself. The caller so gets whatever could be read and learns of
 * the rest through the optional problem list.
 */
#include "library/links.h"

#include <nlohmann/json.hpp>

#include "library/names.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxLinksBytes = 16777216;
constexpr std::size_t kMaxLinks = 100000;
}  // namespace

bool safeLibraryPath(const std::string& p) {
    if (p.size() < 5 || p.size() > 1024) return false;
    // The explicit length 3 makes the zero byte part of the set; without it the literal would end
    // just before it.
    if (p.find_first_of(std::string("\\:\0", 3)) != std::string::npos) return false;
    if (p.front() == '/') return false;
    if (!isWavName(p)) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = p.find('/', start);
        // "kits/../a.wav" is refused at its second part, "a//b.wav" at the empty one.
        const std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const fs::path fp(p);
    return !fp.has_root_name() && !fp.has_root_directory();
}

std::vector<LibraryLink> readLibraryLinks(const fs::path& folder, std::vector<std::string>* problems) {
    std::vector<LibraryLink> links;
    const auto problem = [&](const std::string& text) {
        if (problems != nullptr) problems->push_back(std::string(kLinksFile) + ": " + text);
    };
    const fs::path file = folder / kLinksFile;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return links;
    std::string text;
    if (!readFile(file, text, kMaxLinksBytes)) {
        problem("cannot be read");
        return links;
    }
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    const auto schema = j.is_object() ? j.find("schema") : j.end();
    const auto list = j.is_object() ? j.find("links") : j.end();
    // Parsing throws nothing: broken text arrives here as a value that is no object, so that test
    // has to come before the iterators are used.
    if (!j.is_object() || schema == j.end() || !schema->is_string() || *schema != kLinksSchema ||
        list == j.end() || !list->is_array()) {
        problem("not a links file");
        return links;
    }
    for (const nlohmann::json& e : *list) {
        // Only accepted entries count towards the limit, and those already read are kept.
        if (links.size() >= kMaxLinks) {
            problem("too many links");
            break;
        }
        const auto has = [&](const char* key) { return e.contains(key) && e[key].is_string(); };
        if (!e.is_object() || !has("path") || !has("audio") || !has("sha256")) {
            problem("a malformed entry");
            continue;
        }
        LibraryLink link{e["path"].get<std::string>(), e["audio"].get<std::string>(), e["sha256"].get<std::string>()};
        if (!safeLibraryPath(link.path) || !safeLibraryPath(link.audio) || link.path == link.audio ||
            link.sha256.size() != 64) {
            problem("an unsafe entry " + link.path);
            continue;
        }
        links.push_back(std::move(link));
    }
    return links;
}

}  // namespace tbx
