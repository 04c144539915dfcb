// tbxtool dm: evaluate the deterministic maths functions, to compare their
// bits with another implementation by hand.

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "model/dm.h"

namespace {

const char* const kUsage = "dm log|exp|sin|cos|log10 X...  |  dm pow X Y [X Y]...";

// strtod's whole grammar (decimal, hex floats, inf, nan), but the word must be
// consumed entirely and must not be empty.
bool parseNumber(const std::string& word, double& out) {
    if (word.empty() || std::strchr(" \t\n\v\f\r", word[0]) != nullptr) return false;
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return end != nullptr && *end == '\0';
}

void print(const std::string& call, double result) {
    std::printf("%s = %.17g 0x%016" PRIX64 "\n", call.c_str(), result, std::bit_cast<uint64_t>(result));
}

int run(const tbxtool::Args& args) {
    if (args.size() < 2) return tbxtool::usageError(kUsage);
    const std::string& fn = args[0];
    double (*unary)(double) = nullptr;
    if (fn == "log") unary = &tbx::dm::log;
    else if (fn == "exp") unary = &tbx::dm::exp;
    else if (fn == "sin") unary = &tbx::dm::sin;
    else if (fn == "cos") unary = &tbx::dm::cos;
    else if (fn == "log10") unary = &tbx::dm::log10;
    else if (fn != "pow") return tbxtool::usageError(kUsage);

    // Check every argument before printing anything, so a typo gives no
    // half-finished output.
    std::vector<double> values(args.size() - 1);
    for (size_t i = 1; i < args.size(); ++i) {
        if (!parseNumber(args[i], values[i - 1])) return tbxtool::usageError(kUsage);
    }
    if (unary == nullptr) {
        if (values.size() % 2 != 0) return tbxtool::usageError(kUsage);
        for (size_t i = 0; i < values.size(); i += 2) {
            print("pow(" + args[i + 1] + ", " + args[i + 2] + ")", tbx::dm::pow(values[i], values[i + 1]));
        }
        return tbxtool::kOk;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        print(fn + "(" + args[i + 1] + ")", unary(values[i]));
    }
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"dm", kUsage, &run});

}  // namespace
