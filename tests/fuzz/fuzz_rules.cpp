// libFuzzer target: the rulebook reader on mutated copies of the fixture
// rulebook. The input bytes pick places in the document and what to put
// there (another kind of value, an edge number, a removal), so the fuzzer
// reaches the package readers instead of stopping at JSON syntax.
// Faults: a crash or sanitizer report, an exception leaving the reader, a
// refused text that is not the default rulebook, or two reads that differ.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/rules.h"

namespace {

using Json = nlohmann::ordered_json;

const Json& fixture() {
    static const Json j = [] {
        std::string path = __FILE__;
        path = path.substr(0, path.rfind('/')) + "/../data/rules/fixture.json";
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return Json::parse(text);
    }();
    return j;
}

void collect(Json& v, std::vector<Json*>& out) {
    out.push_back(&v);
    if (v.is_object() || v.is_array())
        for (Json& e : v) collect(e, out);
}

Json replacement(uint8_t kind, uint8_t extra) {
    static const double numbers[] = {0, -1, 1, 0.5, 12, 16, 17, 100, 100.0001, 127, 128, 12000.5, 1e12, -1e12,
                                     1e300, -1e300, std::numeric_limits<double>::denorm_min(), 2147483648.0};
    switch (kind % 9) {
        case 0: return nullptr;
        case 1: return extra % 2 == 0;
        case 2: return numbers[extra % (sizeof numbers / sizeof numbers[0])];
        case 3: return static_cast<int64_t>(static_cast<int8_t>(extra));
        case 4: return std::string(extra % 3 == 0 ? "" : extra % 3 == 1 ? "House" : "Kick_House_Modern");
        case 5: return Json::array();
        case 6: return Json::object();
        case 7: return Json::array({static_cast<int>(extra % 20), 100});
        default: return Json::array({Json::array({static_cast<int>(extra % 20)})});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json j = fixture();
    for (size_t i = 0; i + 3 <= size && i < 3 * 8; i += 3) {
        std::vector<Json*> nodes;
        collect(j, nodes);
        const size_t at = (size_t(data[i]) << 8 | data[i + 1]) % nodes.size();
        Json* node = nodes[at];
        if (node == &j) continue;
        if (data[i + 2] >= 0xF0 && node->is_object() && !node->empty()) {
            node->erase(node->begin());  // drop a member
            continue;
        }
        *node = replacement(data[i + 2], static_cast<uint8_t>(data[i] ^ data[i + 1]));
    }
    const std::string text = j.dump();
    std::string err1, err2;
    tbx::Rules a, b;
    try {
        a = tbx::Rules::parse(text, &err1);
        b = tbx::Rules::parse(text, &err2);
    } catch (...) {
        std::fprintf(stderr, "rules: an exception left the reader\n");
        std::abort();
    }
    if (err1 != err2 || !(a == b)) {
        std::fprintf(stderr, "rules: two reads differ\n");
        std::abort();
    }
    if (!err1.empty() && !(a == tbx::Rules())) {
        std::fprintf(stderr, "rules: refused but not the default rulebook: %s\n", err1.c_str());
        std::abort();
    }
    return 0;
}
