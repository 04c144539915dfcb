/*
 * Keeps the samples in one vector with lookup tables of positions in it, and decides which bank,
 * rules and library version apply. The tables cover ids, groups, and the categories of user
 * samples that have genres set. They hold positions rather than pointers, so the vector may grow
 * without breaking them. Each table entry is made by indexOne, after the sample is in the vector.
 */
#include "library/catalog.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "library/names.h"
#include "model/file_io.h"
#include "rules/rules.h"

namespace tbx {

namespace fs = std::filesystem;

int32_t Catalog::byId(const std::string& id) const {
    const auto it = idIndex_.find(id);
    return it == idIndex_.end() ? -1 : it->second;
}

int32_t Catalog::groupSize(const std::string& group) const {
    const auto it = groupIndex_.find(group);
    return it == groupIndex_.end() ? 0 : static_cast<int32_t>(it->second.size());
}

std::vector<int32_t> Catalog::inGroup(const std::string& group) const { return groupMembers(group); }

namespace {
// A shared empty list gives the lookups that return references something lasting to return for an
// unknown key.
const std::vector<int32_t> kNone;
}  // namespace

// The reference leads into the index itself, so it must not be kept across setSamples, addSample
// or reindex; inGroup returns a copy instead.
const std::vector<int32_t>& Catalog::groupMembers(const std::string& group) const {
    const auto it = groupIndex_.find(group);
    return it == groupIndex_.end() ? kNone : it->second;
}

const std::vector<int32_t>& Catalog::ownWithGenres(const std::string& category) const {
    const auto it = ownIndex_.find(category);
    return it == ownIndex_.end() ? kNone : it->second;
}

void Catalog::indexOne(int32_t index) {
    const Sample& s = samples_[static_cast<size_t>(index)];
    idIndex_.emplace(s.id, index);  // keeps the first of equal ids
    groupIndex_[s.group].push_back(index);
    if (s.user && s.genresSet) ownIndex_[s.category].push_back(index);
}

void Catalog::setSamples(std::vector<Sample> samples) {
    samples_ = std::move(samples);
    reindex();
}

// Only the new entry is indexed. Its id, group, category and genres must be final by now, since
// later changes reach the tables only through reindex.
void Catalog::addSample(Sample sample) {
    samples_.push_back(std::move(sample));
    indexOne(static_cast<int32_t>(samples_.size() - 1));
}

void Catalog::reindex() {
    // Without clearing, the group lists would hold each position twice and the ids would keep
    // their old positions.
    idIndex_.clear();
    groupIndex_.clear();
    ownIndex_.clear();
    idIndex_.reserve(samples_.size());
    for (size_t i = 0; i < samples_.size(); ++i) indexOne(static_cast<int32_t>(i));
}

// The longest prefix that ends at a word boundary wins. "Kick-Big Room" becomes "kick_big_room":
// "kick" and "kick_big" both fit and the latter is chosen, while "kic" fails because no underscore
// follows. The rule's own keys are compared as they are, so they need this lower-case form.
std::string folderRuleBank(const FolderRule& rule, const std::string& prefix) {
    std::string key = lowerAscii(prefix);
    std::replace(key.begin(), key.end(), '-', '_');
    std::replace(key.begin(), key.end(), ' ', '_');
    const std::pair<const std::string, std::string>* chosen = nullptr;
    for (const auto& entry : rule.prefixes) {
        const std::string& k = entry.first;
        const bool fits = key == k || (key.size() > k.size() && key.compare(0, k.size(), k) == 0 && key[k.size()] == '_');
        if (fits && (chosen == nullptr || k.size() > chosen->first.size())) chosen = &entry;
    }
    // If the longest match names no bank, the rule's general bank is used, not that of a shorter
    // match.
    if (chosen != nullptr && !chosen->second.empty()) return chosen->second;
    return rule.bank;
}

bool allowedInStyle(const Sample& sample, const std::string& style) {
    // Genres not set means no restriction, whereas a set but empty list admits no style.
    if (!sample.genresSet) return true;
    return std::find(sample.genres.begin(), sample.genres.end(), style) != sample.genres.end();
}

const Rules& rulesFor(const Catalog& catalog) {
    const Rules& base = Rules::embedded();
    if (catalog.version > 2 && base.library3_rules) return *base.library3_rules;
    return base;
}

const Rules& rulesFor(const Catalog* catalog) { return catalog != nullptr ? rulesFor(*catalog) : Rules::embedded(); }

namespace {

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A marker holds two keys; anything larger is not one.
constexpr std::size_t kMaxMarkerBytes = 1048576;

// The version a "library.json" states, or 0 when it does not count (also when
// it is a folder, a pipe or a device rather than a file).
int32_t markerVersion(const fs::path& file) {
    std::string text;
    if (!readFile(file, text, kMaxMarkerBytes)) return 0;
    // With exceptions off, malformed text gives a discarded value, which fails the object test.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return 0;
    const auto product = j.find("product");
    const auto library = j.find("library");
    if (product == j.end() || library == j.end()) return 0;
    if (!product->is_string() || product->get_ref<const std::string&>() != "tambrix-library") return 0;
    // Unsigned numbers are handled apart because one above the signed range would turn negative in
    // int64_t. Both branches clamp to 1..99, so -5 gives 1 and 500 gives 99, and 0 stays free to
    // mean no valid marker.
    if (library->is_number_integer() && !library->is_number_unsigned()) {
        const int64_t v = library->get<int64_t>();
        return static_cast<int32_t>(std::clamp<int64_t>(v, 1, 99));
    }
    if (library->is_number_unsigned()) {
        const uint64_t v = library->get<uint64_t>();
        return static_cast<int32_t>(std::min<uint64_t>(std::max<uint64_t>(v, 1), 99));
    }
    return 0;
}

}  // namespace

int32_t libraryVersionAt(const std::string& folder) {
    if (folder.empty()) return 1;
    const fs::path root(folder);
    if (!isFolder(root)) return 1;
    // A valid marker outranks the folder names. The folders of version 3 are tested before that of
    // version 2, so a library with both counts as 3.
    if (const int32_t v = markerVersion(root / "library.json"); v > 0) return v;
    if (isFolder(root / "Kick" / "Kick World") || isFolder(root / "Kick" / "Kick Bass")) return 3;
    if (isFolder(root / "Kick" / "Kick Big Room")) return 2;
    return 1;
}

}  // namespace tbx
