#pragma once
// HTTPS to the update server, on libcurl: the manifest and its signature, the
// installer download with progress and cancel, and the quick unsigned reading
// of the manifest that the update check uses. TLS is always verified;
// redirects are followed only to https on the same host, checked here rather
// than left to the library; bodies are limited while they arrive.
// Every function blocks; they run on the update worker threads only.

#include <atomic>
#include <cstdint>
#include <string>

namespace tbxupd {

// The update server. The build's settings give the program's; tests point it
// at a loopback server.
struct Server {
    std::string host;    // "host" or "host:port"; empty: this build names no server
    std::string caFile;  // empty: the system's certificate store
};

// The build's update server (the settings TBX_UPDATE_SERVER and TBX_UPDATE_CA).
Server buildServer();

inline constexpr char kManifestPath[] = "/downloads/tambrix.json";
inline constexpr char kSignaturePath[] = "/downloads/tambrix.json.sig";
inline constexpr std::size_t kManifestLimit = 65536;
inline constexpr std::size_t kSignatureLimit = 16384;

// GET "https://" + host + path. True with the body in `out` only for status
// 200 on the same host with at most `limit` bytes; else false, `out` empty.
// Gives up after 6 s without data and 8 s in all.
bool fetchPath(const Server& server, const std::string& path, std::string& out, std::size_t limit);
bool fetchManifest(const Server& server, std::string& out);

// Downloads `path` to the file `dest` (written beside it under a temporary
// name, then renamed over it). `size` is the signed size: one byte more
// stops the download. `progress` counts the bytes received; raising `cancel`
// stops it within about 150 ms. False with `err` one of "cancelled", "the
// file is larger than the signed size", "timed out", "network: ...", "the
// server did not send the file", "the file came from another address",
// "could not save the file", "bad address".
bool downloadFile(const Server& server, const std::string& path, const std::string& dest, uint64_t size,
                  std::atomic<uint64_t>& progress, const std::atomic<bool>& cancel, std::string& err);

// The unsigned reading of a manifest: product "tambrix", a clean version,
// notes cleaned (empty when missing).
bool parseManifest(const std::string& text, std::string& version, std::string& notes);

}  // namespace tbxupd
