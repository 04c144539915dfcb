/*
 * Each folder's name joins the process id and a per-process count, so programs running side by
 * side do not share one.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "model/file_io.h"

namespace tbxtest {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        static int counter = 0;
        path = tbx::tempFolder() /
               ("tbx_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // An earlier process with the same id may have left this folder behind.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string str() const { return path.string(); }
};

}  // namespace tbxtest
