// tbxtool loop check: reads a loop's JSON text the way a saved host state is
// read back, and prints what the program would write for it, or why the text
// is refused. Useful to canonicalise fixtures and to look at a refused state.

#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "model/loop.h"

namespace {

const char* const kUsage =
    "loop check [--indent N] FILE   print a loop's JSON text as read and written back (- for stdin; indent 2, -1 compact)";

int check(tbxtool::Args args) {
    int indent = 2;
    std::string indentWord;
    if (tbxtool::takeOption(args, "--indent", indentWord) && !tbxtool::parseInt(indentWord, -1, 16, indent))
        return tbxtool::usageError(kUsage);
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) return tbxtool::usageError(kUsage);

    std::string text, err;
    if (!tbxtool::readFile(args[0], text, err, tbxtool::kMaxTextFileBytes, true)) return tbxtool::refuse(err);

    tbx::Loop loop;
    std::string reason;
    if (!tbx::Loop::fromJson(text, loop, &reason)) return tbxtool::refuse(reason);
    const std::string out = loop.toJson(indent);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return tbxtool::kOk;
}

int run(const tbxtool::Args& args) {
    if (args.empty()) return tbxtool::usageError(kUsage);
    if (args[0] == "check") return check(tbxtool::Args(args.begin() + 1, args.end()));
    return tbxtool::usageError(kUsage);
}

const bool registered = tbxtool::registerCommand({"loop", kUsage, &run});

}  // namespace
