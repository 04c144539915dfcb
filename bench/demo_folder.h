#pragma once
// A demo library written once into a temporary folder of the benchmark's own,
// removed with the object.

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "demolib/demolib.h"
#include "model/file_io.h"
#include "rules/rules.h"

namespace tbxbench {

struct DemoFolder {
    std::filesystem::path root;  // the demo library is in root/"demo"
    tbxdemo::DemoSummary summary;

    // `name` tells the benchmarks' folders apart; version 3 layout.
    DemoFolder(const std::string& name, const tbx::Rules& rules) {
        root = tbx::tempFolder() / (name + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        tbxdemo::DemoOptions o;
        o.version = 3;
        o.out = (root / "demo").string();
        std::string error;
        if (!tbxdemo::makeDemoLibrary(rules, o, summary, error)) throw std::runtime_error(error);
    }
    ~DemoFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;
};

}  // namespace tbxbench
