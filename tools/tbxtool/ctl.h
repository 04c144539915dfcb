#pragma once
// tbxtool ctl: a controller driven line by line from a script, as the
// interface would drive it. Each group of commands registers its script
// words from its own file; the runner prints, per line, the status sentence,
// the undo and redo counts and the SHA-256 of the loop, so two runs of one
// script can be compared byte for byte.

#include <string>
#include <vector>

namespace tbx {
class Tambrix;
}

namespace tbxtool::ctl {

using Words = std::vector<std::string>;

// Runs one script line's words after the command word. Returns an empty
// text when the line was understood (whatever the controller made of it),
// else why it was not (bad arguments), which stops the script.
using CtlFn = std::string (*)(tbx::Tambrix& plug, const Words& args);

struct CtlCommand {
    const char* name;   // the first word of a script line
    const char* usage;  // "name ARGS", shown by "tbxtool ctl --help"
    CtlFn run;
};

// Called from a static object in each group's file.
bool registerCtl(const CtlCommand& command);

// Runs housekeeping passes (the program's 20 ms idle) until `done` holds or
// `seconds` of waiting have passed; false on the timeout.
bool settle(tbx::Tambrix& plug, bool (*done)(const tbx::Tambrix&), double seconds);

// No library load runs, waits to be taken over or is queued: what a script
// settles on after anything that reloads the library.
bool loadsIdle(const tbx::Tambrix& p);

// Shared argument readers: false when the word is not of the form.
bool wordInt(const std::string& word, long lo, long hi, int& out);
bool wordFloat(const std::string& word, double& out);
bool wordBool(const std::string& word, bool& out);  // on/off, true/false, 1/0

}  // namespace tbxtool::ctl
