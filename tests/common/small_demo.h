#pragma once
// A version-3 demo library with one sound of every group, made in-process in
// `dir`/`folder` (its Library, My Sounds and Other Samples): the smallest
// library every part of a generated loop finds a sound in. A failure fails
// the test and leaves the summary's folders empty.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "demolib/demolib.h"
#include "rules/rules.h"

namespace tbxtest {

inline tbxdemo::DemoSummary smallDemoLibrary(const std::filesystem::path& dir, const std::string& folder = "demo") {
    tbxdemo::DemoOptions o;
    o.perGroup = 1;
    o.out = (dir / folder).string();
    tbxdemo::DemoSummary sum;
    std::string error;
    if (!tbxdemo::makeDemoLibrary(tbx::Rules::embedded(), o, sum, error)) {
        ADD_FAILURE() << "demo library: " << error;
        return {};
    }
    return sum;
}

}  // namespace tbxtest
