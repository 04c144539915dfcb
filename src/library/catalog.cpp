#include "library/catalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "rules/rules.h"

namespace tbx {

namespace fs = std::filesystem;

int32_t Catalog::byId(const std::string& id) const {
    if (indexed()) {
        const auto it = idIndex_.find(id);
        return it == idIndex_.end() ? -1 : it->second;
    }
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].id.size() == id.size() && samples[i].id == id) return static_cast<int32_t>(i);
    return -1;
}

int32_t Catalog::groupSize(const std::string& group) const {
    if (indexed()) {
        const auto it = groupIndex_.find(group);
        return it == groupIndex_.end() ? 0 : static_cast<int32_t>(it->second.size());
    }
    int32_t n = 0;
    for (const Sample& s : samples)
        if (s.group.size() == group.size() && s.group == group) ++n;
    return n;
}

std::vector<int32_t> Catalog::inGroup(const std::string& group) const {
    if (indexed()) {
        const auto it = groupIndex_.find(group);
        return it == groupIndex_.end() ? std::vector<int32_t>{} : it->second;
    }
    std::vector<int32_t> out;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].group.size() == group.size() && samples[i].group == group)
            out.push_back(static_cast<int32_t>(i));
    return out;
}

void Catalog::reindex() {
    idIndex_.clear();
    groupIndex_.clear();
    idIndex_.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        idIndex_.emplace(samples[i].id, index);  // keeps the first of equal ids
        groupIndex_[samples[i].group].push_back(index);
    }
    indexedCount_ = samples.size();
}

bool allowedInStyle(const Sample& sample, const std::string& style) {
    if (!sample.genresSet) return true;
    return std::find(sample.genres.begin(), sample.genres.end(), style) != sample.genres.end();
}

const Rules& rulesFor(const Catalog& catalog) {
    const Rules& base = Rules::embedded();
    if (catalog.version > 2 && base.library3_rules) return *base.library3_rules;
    return base;
}

namespace {

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The version a "library.json" states, or 0 when it does not count.
int32_t markerVersion(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return 0;
    const auto product = j.find("product");
    const auto library = j.find("library");
    if (product == j.end() || library == j.end()) return 0;
    if (!product->is_string() || product->get_ref<const std::string&>() != "tambrix-library") return 0;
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
    if (const int32_t v = markerVersion(root / "library.json"); v > 0) return v;
    if (isFolder(root / "Kick" / "Kick World") || isFolder(root / "Kick" / "Kick Bass")) return 3;
    if (isFolder(root / "Kick" / "Kick Big Room")) return 2;
    return 1;
}

}  // namespace tbx
