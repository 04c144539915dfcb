#pragma once
// A real HTTPS server on the loopback interface for the update tests.
//
//   tbxtest::LoopbackHttps https;
//   ASSERT_TRUE(https.ok()) << https.error();
//   https.put("/downloads/tambrix.json", text);          // served at that path
//   https.behave("/downloads/tambrix.json", {{"status", 404}});
//   tbxupd::fetchManifest(https.server(), out);
//
// At construction it makes a throw-away CA and a certificate for "localhost"
// (also valid for 127.0.0.1) with the openssl command line, and starts
// tests/data/update_server.py with them. server() names it as
// "localhost:PORT" with that CA file, so TLS is verified exactly as in the
// program. "127.0.0.1:PORT" reaches the same server under another host name,
// so a redirect there is refused by the client's same-host rule alone. The
// behaviours a path can have are listed in update_server.py. The server stops
// with this object, and by itself when the test process dies.
//
// The programs come from OPENSSL_PATH and PYTHON3_PATH when the test program
// defines them (tests/CMakeLists.txt does for test_update), else from PATH.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "shell.h"
#include "temp_dir.h"
#include "update/transport.h"

namespace tbxtest {

class LoopbackHttps {
public:
    LoopbackHttps() { start(); }
    ~LoopbackHttps() { stop(); }
    LoopbackHttps(const LoopbackHttps&) = delete;
    LoopbackHttps& operator=(const LoopbackHttps&) = delete;

    // Whether the server runs; error() says why not.
    bool ok() const { return pid_ > 0 && port_ > 0; }
    const std::string& error() const { return error_; }

    int port() const { return port_; }
    // The server as the update code is given it: "localhost:PORT" and the test CA.
    tbxupd::Server server() const { return {"localhost:" + std::to_string(port_), caFile()}; }
    // The same server under the other name its certificate is valid for.
    std::string otherHost() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string caFile() const { return (dir_.path / "ca.pem").string(); }

    // A CA that did not sign the server's certificate (made on first use);
    // empty when it could not be made.
    std::string foreignCaFile() {
        const auto pem = dir_.path / "foreign-ca.pem";
        if (!std::filesystem::exists(pem) && !makeCa("foreign-ca", "Tambrix foreign test CA")) return {};
        return pem.string();
    }

    // The folder served as "/": the file root()/"downloads/x" is "/downloads/x".
    const std::filesystem::path& root() const { return root_; }

    // Writes the file served at `urlPath` ("/downloads/x").
    bool put(const std::string& urlPath, std::string_view bytes) const {
        const auto file = root_ / std::filesystem::path(urlPath).relative_path();
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out.flush());
    }

    // Sets how `urlPath` is answered from the next request on, e.g.
    // {{"status", 404}}, {{"silent", true}}, {{"slow", 20000}},
    // {{"extra", 10}}, {{"redirect", "https://127.0.0.1:{port}/x"}};
    // an empty object puts the plain answer back.
    void behave(const std::string& urlPath, const nlohmann::json& rule) {
        if (rule.is_null() || rule.empty())
            rules_.erase(urlPath);
        else
            rules_[urlPath] = rule;
        writeRules();
    }
    void clearBehaviours() {
        rules_.clear();
        writeRules();
    }

    // Every request the server received so far, in order, as "HOST PATH"
    // with HOST as the client sent it ("localhost:PORT").
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(dir_.path / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
#ifdef OPENSSL_PATH
    static constexpr const char* kOpenssl = OPENSSL_PATH;
#else
    static constexpr const char* kOpenssl = "openssl";
#endif
#ifdef PYTHON3_PATH
    static constexpr const char* kPython = PYTHON3_PATH;
#else
    static constexpr const char* kPython = "python3";
#endif

    bool run(const std::string& args) {
        const Shell r = shell(quoted(kOpenssl) + " " + args + " 2>&1");
        if (r.status == 0) return true;
        error_ = "openssl " + args + ":\n" + r.out;
        return false;
    }

    std::string at(const std::string& name) const { return quoted((dir_.path / name).string()); }

    bool writeConfig() {
        std::ofstream cnf(dir_.path / "openssl.cnf");
        cnf << "[req]\ndistinguished_name = dn\nprompt = no\n"
               "[dn]\nCN = unused\n"
               "[ca]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
               "subjectKeyIdentifier = hash\n"
               "[leaf]\nbasicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
               "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost, IP:127.0.0.1\n"
               "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
        return static_cast<bool>(cnf.flush());
    }

    bool makeCa(const std::string& name, const std::string& cn) {
        return run("req -x509 -config " + at("openssl.cnf") + " -extensions ca -newkey ec -pkeyopt " +
                   "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj " + quoted("/CN=" + cn) + " -keyout " +
                   at(name + ".key") + " -out " + at(name + ".pem"));
    }

    bool makeCertificates() {
        return writeConfig() && makeCa("ca", "Tambrix test CA") &&
               run("req -new -config " + at("openssl.cnf") +
                   " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " +
                   at("server.key") + " -out " + at("server.csr")) &&
               run("x509 -req -in " + at("server.csr") + " -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
                   " -CAcreateserial -days 2 -extfile " + at("openssl.cnf") + " -extensions leaf -out " +
                   at("server.pem"));
    }

    void writeRules() {
        nlohmann::json all = nlohmann::json::object();
        for (const auto& [path, rule] : rules_) all[path] = rule;
        // Renamed into place: the server re-reads the file on every request
        // and must never see half of it.
        const auto file = dir_.path / "behaviour.json";
        const auto tmp = dir_.path / "behaviour.json.tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << all.dump();
        }
        std::filesystem::rename(tmp, file);
    }

    void start() {
        root_ = dir_.path / "root";
        std::filesystem::create_directories(root_);
        if (!makeCertificates()) return;
        writeRules();

        const std::string script = std::string(TBX_TEST_DATA) + "/update_server.py";
        const std::string errLog = (dir_.path / "server.err").string();
        std::vector<std::string> args = {kPython,
                                         script,
                                         "--root",
                                         root_.string(),
                                         "--cert",
                                         (dir_.path / "server.pem").string(),
                                         "--key",
                                         (dir_.path / "server.key").string(),
                                         "--behaviour",
                                         (dir_.path / "behaviour.json").string(),
                                         "--log",
                                         (dir_.path / "requests.log").string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            error_ = "pipe failed";
            return;
        }
        const int err = ::open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool searchPath = std::string_view(kPython).find('/') == std::string_view::npos;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (err >= 0) ::dup2(err, 2);
            if (searchPath)
                ::execvp(argv[0], argv.data());
            else
                ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (err >= 0) ::close(err);
        if (pid < 0) {
            ::close(in[1]);
            ::close(out[0]);
            error_ = "fork failed";
            return;
        }
        pid_ = pid;
        // The write end stays open for the server's life: its end of file on
        // stdin is the server's signal to stop, also when this process dies.
        stdin_ = in[1];
        port_ = readPort(out[0]);
        ::close(out[0]);
        if (port_ <= 0) {
            stop();
            error_ = "the loopback server did not start:\n" + fileText(errLog);
        }
    }

    static int readPort(int fd) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            char buf[64];
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return 0;
            line.append(buf, static_cast<size_t>(got));
        }
        try {
            return std::stoi(line);
        } catch (...) {
            return 0;
        }
    }

    void stop() {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (pid_ <= 0) return;
        for (int i = 0; i < 100; ++i) {
            const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    TempDir dir_;
    std::filesystem::path root_;
    std::map<std::string, nlohmann::json> rules_;
    std::string error_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace tbxtest
