/*
 * Runs the update transport against a real HTTPS server on the loopback address and checks what
 * comes back, what is left on disk and which requests the server logged. Each fixture test puts
 * bodies on the server, bends its replies with behave(), calls fetchManifest, fetchPath or
 * downloadFile, and then reads the results. The request log grows over a whole test, so tests that
 * loop and care about one round count from its size before that round. Failure cases start from
 * stale output or an old installer, so that both clearing and leaving alone can be seen. The
 * manifest parser is tested at the end without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/files.h"
#include "../common/loopback_https.h"
#include "../common/temp_dir.h"
#include "update/transport.h"

namespace {

namespace fs = std::filesystem;

constexpr char kManifest[] = R"({"product":"tambrix","version":"0.9.11","notes":"More grooves"})";
constexpr char kInstaller[] = "/downloads/Tambrix-0.9.11-linux-amd64.deb";

// Bytes that differ along the file, so a shifted or truncated copy shows.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // 131 is odd, so the product alone would repeat every 256 bytes; i / 251 breaks that period.
    // For example s[0] is 0, s[1] is 131 and s[2] is 262 & 0xff = 6, while s[256] is 1 and not 0
    // again.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

bool writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // A failed open leaves the stream in a failed state, so the insertion yields false for that
    // case too.
    return static_cast<bool>(out << text);
}

// Plain substring search over log entries of the form "host:port path", so the needle may be a
// path or a host name.
bool requested(const std::vector<std::string>& log, const std::string& needle) {
    for (const auto& line : log)
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

// What one downloadFile call left behind, copied out so that a test can check it after the atomics
// are gone.
struct Download {
    bool ok = false;
    std::string err;
    uint64_t progress = 0;
};

// GoogleTest builds a new fixture for each test, so the request log, the served files and the
// download folder don't carry over from one test to the next.
class Transport : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may rely on a running
    // server.
    void SetUp() override { ASSERT_TRUE(https.ok()) << https.error(); }

    Download download(const std::string& path, uint64_t size) { return download(https.server(), path, size); }
    Download download(const tbxupd::Server& server, const std::string& path, uint64_t size) {
        // Starts at a value no test expects, so a download that fails before its first byte must
        // reset the counter to pass a check for 0.
        std::atomic<uint64_t> progress{7};
        std::atomic<bool> cancel{false};
        Download d;
        // size is the upper limit for the body. cancel stays false here; the cancel test calls
        // downloadFile itself because it needs the flag while the call runs.
        d.ok = tbxupd::downloadFile(server, path, dest().string(), size, progress, cancel, d.err);
        d.progress = progress.load();
        return d;
    }

    fs::path dest() const { return folder.path / "Tambrix-0.9.11-linux-amd64.deb"; }

    // The download folder holds the old file and nothing else: no
    // temporary file is left behind.
    void expectOldFileAlone() {
        // Needs a preceding writeText(dest(), "old installer") in the same round. The exact list
        // of files also catches a leftover temporary under any name.
        EXPECT_EQ(tbxtest::fileText(dest()), "old installer");
        EXPECT_EQ(tbxtest::filesIn(folder.path), std::vector<fs::path>{dest()});
    }

    tbxtest::LoopbackHttps https;
    tbxtest::TempDir folder;
};

TEST_F(Transport, FetchesTheBodyOfA200) {
    ASSERT_TRUE(https.put(tbxupd::kManifestPath, kManifest));
    ASSERT_TRUE(https.put(tbxupd::kSignaturePath, "-----BEGIN SSH SIGNATURE-----\n"));
    // Old content shows that a fetch replaces the string instead of appending to it; the second
    // fetch below reuses the string for the same reason.
    std::string out = "stale";
    ASSERT_TRUE(tbxupd::fetchManifest(https.server(), out));
    EXPECT_EQ(out, kManifest);
    ASSERT_TRUE(tbxupd::fetchPath(https.server(), tbxupd::kSignaturePath, out, tbxupd::kSignatureLimit));
    EXPECT_EQ(out, "-----BEGIN SSH SIGNATURE-----\n");
    EXPECT_EQ(https.requests().front(), "localhost:" + std::to_string(https.port()) + " /downloads/tambrix.json");
}

TEST_F(Transport, AnyStatusBut200FailsWithAnEmptyBody) {
    ASSERT_TRUE(https.put(tbxupd::kManifestPath, kManifest));
    // 201 and 304 are in the list because neither is an error status: a check for "below 400", or
    // for 2xx in the case of 201, would let them through.
    for (int status : {404, 500, 201, 304}) {
        SCOPED_TRACE(status);
        https.behave(tbxupd::kManifestPath, {{"status", status}});
        std::string out = "stale";
        EXPECT_FALSE(tbxupd::fetchManifest(https.server(), out));
        EXPECT_EQ(out, "");
    }
    // A missing file is the server's own 404.
    std::string out = "stale";
    EXPECT_FALSE(tbxupd::fetchPath(https.server(), "/downloads/none.json", out, 100));
    EXPECT_EQ(out, "");
}

TEST_F(Transport, TheBodyLimitHoldsWithOrWithoutAnAnnouncedLength) {
    struct Case {
        std::size_t bytes;
        bool announced;
        bool accepted;
    };
    // The limit is inclusive: 65536 bytes pass and 65537 fail. Without an announced length the
    // client can only find the excess by counting what arrives.
    const Case cases[] = {
        {65536, true, true},
        {65537, true, false},
        {65536, false, true},
        {65537, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << (c.announced ? " with" : " without") << " Content-Length");
        const std::string body = pattern(c.bytes);
        ASSERT_TRUE(https.put(tbxupd::kManifestPath, body));
        https.behave(tbxupd::kManifestPath, {{"length", c.announced}});
        std::string out;
        EXPECT_EQ(tbxupd::fetchManifest(https.server(), out), c.accepted);
        EXPECT_EQ(out, c.accepted ? body : "");
    }
}

TEST_F(Transport, RedirectsAreFollowedOnlyToHttpsOnTheSameHost) {
    ASSERT_TRUE(https.put(tbxupd::kManifestPath, "the old place"));
    struct Case {
        const char* location;
        int status;
        bool followed;
    };
    // The host is compared without regard to case, and the scheme must stay https. The port is
    // known only at run time, so the table carries {port} as a placeholder.
    const Case cases[] = {
        {"https://localhost:{port}/moved/1", 301, true},
        {"https://LocalHost:{port}/moved/2", 307, true},
        {"/moved/3", 308, true},                           // relative: the same host
        {"https://127.0.0.1:{port}/moved/4", 302, false},  // another host name, same server
        {"http://localhost:{port}/moved/5", 302, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string location = c.location;
        const std::string moved = location.substr(location.find("/moved"));
        ASSERT_TRUE(https.put(moved, "moved here"));
        https.behave(tbxupd::kManifestPath, {{"redirect", location}, {"status", c.status}});
        // Entries from earlier cases stay in the log; only those past this count belong to the
        // current one.
        const std::size_t before = https.requests().size();
        std::string out;
        EXPECT_EQ(tbxupd::fetchManifest(https.server(), out), c.followed);
        EXPECT_EQ(out, c.followed ? "moved here" : "");
        const auto log = https.requests();
        const std::vector<std::string> made(log.begin() + static_cast<long>(before), log.end());
        // A refused redirect is never asked for, on any host.
        EXPECT_EQ(requested(made, moved), c.followed);
        EXPECT_FALSE(requested(made, "127.0.0.1"));
    }
}

TEST_F(Transport, ARedirectInACircleEnds) {
    // The path redirects to itself, so only a cap on redirects can end the fetch. The bounds below
    // ask for at least one followed redirect and at most ten requests in all.
    https.behave(tbxupd::kManifestPath, {{"redirect", tbxupd::kManifestPath}});
    std::string out = "stale";
    EXPECT_FALSE(tbxupd::fetchManifest(https.server(), out));
    EXPECT_EQ(out, "");
    EXPECT_GE(https.requests().size(), 2u);
    EXPECT_LE(https.requests().size(), 10u);
}

// Rests on the fetch having a time limit of its own: nothing here cancels it, so without one the
// test would hang.
TEST_F(Transport, ASilentServerMakesTheFetchGiveUp) {
    https.behave(tbxupd::kManifestPath, {{"silent", true}});
    std::string out = "stale";
    EXPECT_FALSE(tbxupd::fetchManifest(https.server(), out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(requested(https.requests(), tbxupd::kManifestPath));  // it was reached, and never answered
}

TEST_F(Transport, OnlyTheServersOwnCaIsTrusted) {
    ASSERT_TRUE(https.put(tbxupd::kManifestPath, kManifest));
    ASSERT_TRUE(https.put(kInstaller, "new installer"));
    ASSERT_TRUE(writeText(dest(), "old installer"));
    const std::string foreign = https.foreignCaFile();
    // An empty CA path stands for the system store in the loop below, so an empty result here
    // would test that case twice and the foreign CA not at all.
    ASSERT_FALSE(foreign.empty());
    // Another CA, and the system's store (which has never seen the test CA).
    for (const std::string& ca : {foreign, std::string()}) {
        SCOPED_TRACE(ca.empty() ? "system store" : ca);
        // Same host as in the working tests and only the CA differs, so a failure has to come from
        // the certificate check.
        const tbxupd::Server server{https.server().host, ca};
        std::string out;
        EXPECT_FALSE(tbxupd::fetchManifest(server, out));
        EXPECT_EQ(out, "");
        // 13 is the exact length of "new installer", which rules out the size as the reason for
        // the failure.
        const Download d = download(server, kInstaller, 13);
        EXPECT_FALSE(d.ok);
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message is left open and printed on failure.
        EXPECT_EQ(d.err.rfind("network: ", 0), 0u) << d.err;
        expectOldFileAlone();
    }
    // Nothing got as far as a request.
    EXPECT_TRUE(https.requests().empty());
}

TEST_F(Transport, NoHostNoRequest) {
    ASSERT_TRUE(https.put(tbxupd::kManifestPath, kManifest));
    ASSERT_TRUE(https.put(kInstaller, "new installer"));
    ASSERT_TRUE(writeText(dest(), "old installer"));
    const std::string port = std::to_string(https.port());
    // Empty, and settings that are more than a host: a path or user info
    // would change what is asked for, or from whom.
    for (const std::string& host : {std::string(), "localhost:" + port + "/downloads", "me@localhost:" + port}) {
        SCOPED_TRACE(host);
        // The CA is the right one, so only the host can be the cause of the refusal.
        const tbxupd::Server server{host, https.caFile()};
        std::string out = "stale";
        EXPECT_FALSE(tbxupd::fetchManifest(server, out));
        EXPECT_EQ(out, "");
        const Download d = download(server, kInstaller, 13);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.err, "bad address");
        EXPECT_EQ(d.progress, 0u);  // not what an earlier download left
        expectOldFileAlone();
    }
    EXPECT_TRUE(https.requests().empty());
}

TEST_F(Transport, ADownloadReplacesTheFileAndCountsItsBytes) {
    const std::string installer = pattern(300000);
    ASSERT_TRUE(https.put(kInstaller, installer));
    ASSERT_TRUE(writeText(dest(), "old installer"));
    const Download d = download(kInstaller, installer.size());  // exactly the signed size
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.progress, installer.size());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 300000 binary bytes.
    EXPECT_TRUE(tbxtest::fileText(dest()) == installer);
    EXPECT_EQ(tbxtest::filesIn(folder.path), std::vector<fs::path>{dest()});
    // The saved file must be readable and writable by its owner alone. The mask drops the set-id
    // and sticky bits from the comparison.
    EXPECT_EQ(fs::status(dest()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Transport, ADownloadIsJudgedByStatusAndAddress) {
    ASSERT_TRUE(https.put(kInstaller, "new installer"));
    ASSERT_TRUE(https.put("/mirror/installer.deb", "mirrored installer"));
    struct Case {
        // In the table below a braced list of pairs that begin with a string becomes a JSON
        // object, so {{"status", 404}} is {"status":404}.
        nlohmann::json rule;
        const char* err;  // "" when saved
        const char* saved;
    };
    const Case cases[] = {
        {{{"status", 404}}, "the server did not send the file", nullptr},
        {{{"status", 503}}, "the server did not send the file", nullptr},
        {{{"redirect", "https://127.0.0.1:{port}/mirror/installer.deb"}},
         "the file came from another address", nullptr},
        {{{"redirect", "http://localhost:{port}/mirror/installer.deb"}},
         "the file came from another address", nullptr},
        {{{"redirect", "https://localhost:{port}/mirror/installer.deb"}}, "", "mirrored installer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.dump());
        // Written anew in each round, so the check doesn't depend on the order of the cases: a
        // saved download replaces this file.
        ASSERT_TRUE(writeText(dest(), "old installer"));
        https.behave(kInstaller, c.rule);
        // 100 is more than either body holds. The 18 bytes of "mirrored installer" are still
        // saved, so the size acts as a ceiling here, not as an exact length.
        const Download d = download(kInstaller, 100);
        EXPECT_EQ(d.ok, c.saved != nullptr);
        EXPECT_EQ(d.err, c.err);
        if (c.saved) {
            EXPECT_EQ(tbxtest::fileText(dest()), c.saved);
            EXPECT_EQ(tbxtest::filesIn(folder.path), std::vector<fs::path>{dest()});
        } else {
            expectOldFileAlone();
        }
    }
    EXPECT_FALSE(requested(https.requests(), "127.0.0.1"));
}

TEST_F(Transport, MoreBytesThanTheSignedSizeStopTheDownload) {
    const std::string installer = pattern(200000);
    ASSERT_TRUE(https.put(kInstaller, installer));
    struct Case {
        nlohmann::json rule;
        uint64_t signedSize;
    };
    // Each case exceeds its limit by a single byte: 200001 served against 200000 twice, then
    // 200000 against 199999.
    const Case cases[] = {
        {{{"extra", 1}}, 200000},                     // announced in Content-Length
        {{{"extra", 1}, {"length", false}}, 200000},  // only counting shows it
        {nlohmann::json::object(), 199999},           // the manifest signed less than is served
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.dump());
        ASSERT_TRUE(writeText(dest(), "old installer"));
        https.behave(kInstaller, c.rule);
        const Download d = download(kInstaller, c.signedSize);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.err, "the file is larger than the signed size");
        // The excess must not be counted, so a progress display can't pass 100 percent.
        EXPECT_LE(d.progress, c.signedSize);
        expectOldFileAlone();
    }
}

TEST_F(Transport, CancelStopsTheDownloadAndLeavesNothingBehind) {
    ASSERT_TRUE(https.put(kInstaller, pattern(400000)));
    // A trickle (20 s for the whole file) and a server that never answers;
    // without the cancel the first would succeed and the second fail only
    // after 30 s with a network error.
    for (const nlohmann::json& rule : {nlohmann::json{{"slow", 20000}}, nlohmann::json{{"silent", true}}}) {
        SCOPED_TRACE(rule.dump());
        ASSERT_TRUE(writeText(dest(), "old installer"));
        https.behave(kInstaller, rule);
        const std::size_t before = https.requests().size();
        std::atomic<uint64_t> progress{0};
        std::atomic<bool> cancel{false};
        std::string err;
        // Starts as true, so the false expected below has to come from the call.
        bool ok = true;
        // downloadFile blocks, so it needs its own thread to be cancelled. progress and cancel are
        // atomic because both threads use them meanwhile; ok and err are plain and may be read
        // only after join().
        std::thread worker([&] {
            ok = tbxupd::downloadFile(https.server(), kInstaller, dest().string(), 400000, progress, cancel, err);
        });
        // Cancel once the transfer is under way: bytes arrive, or the
        // silent server holds the request.
        const bool trickles = rule.contains("slow");
        // Waits at most 500 * 20 ms = 10 s, which is less than the 20 s trickle and the 30 s
        // network timeout, so the cancel still comes first.
        for (int i = 0; i < 500; ++i) {
            if (trickles ? progress.load() > 0 : https.requests().size() > before) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        cancel.store(true);
        // No ASSERT may stand between the thread's start and this join: an early return would
        // destroy a joinable thread and end the whole program.
        worker.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "cancelled");
        if (trickles) {
            EXPECT_GT(progress.load(), 0u);
        }
        expectOldFileAlone();
    }
}

TEST_F(Transport, ADownloadIntoAMissingFolderFailsBeforeAnyRequest) {
    ASSERT_TRUE(https.put(kInstaller, "new installer"));
    std::atomic<uint64_t> progress{0};
    std::atomic<bool> cancel{false};
    std::string err;
    // "gone" is not created anywhere, so the file can't be opened. The error together with the
    // empty log shows that the place to save is tried before the network.
    EXPECT_FALSE(tbxupd::downloadFile(https.server(), kInstaller, (folder.path / "gone" / "x.deb").string(), 100,
                                      progress, cancel, err));
    EXPECT_EQ(err, "could not save the file");
    EXPECT_TRUE(https.requests().empty());
}

TEST(ParseManifest, TakesAProductVersionAndCleanNotes) {
    struct Case {
        std::string text;
        bool ok;
        // version and notes are compared only for texts that parse; in refused rows they are
        // fillers. A null notes stands for the long text cut to 160 characters.
        const char* version;
        const char* notes;
    };
    // Left open inside the notes string; the "- 2" below makes room for the closing quote and
    // brace. With the 46 characters here, 65488 times 'n' gives exactly 65536 bytes, the largest
    // text accepted, and one more is refused.
    const std::string big = R"({"product":"tambrix","version":"1.0","notes":")";
    const Case cases[] = {
        {R"({"product":"tambrix","version":"1.2.3","notes":"New\tgrooves\u0007!"})", true, "1.2.3", "New grooves!"},
        {R"({"product":"tambrix","version":"1.02"})", true, "1.02", ""},
        {R"({"product":"tambrix","version":"1.2","notes":42})", true, "1.2", ""},
        {R"({"version":"1.2","product":"tambrix","extra":{"a":[1]}})", true, "1.2", ""},
        {R"({"product":"tambrix","version":"2"})", false, "", ""},
        {R"({"product":"tambrix","version":"1.2.3.4.5"})", false, "", ""},
        {R"({"product":"tambrix","version":1.2})", false, "", ""},
        {R"({"product":"tambrix"})", false, "", ""},
        {R"({"product":"other","version":"1.2"})", false, "", ""},
        {R"({"product":"Tambrix","version":"1.2"})", false, "", ""},
        {R"({"version":"1.2"})", false, "", ""},
        {R"([{"product":"tambrix","version":"1.2"}])", false, "", ""},
        {R"({"product":"tambrix","version":"1.2")", false, "", ""},
        {"", false, "", ""},
        // The size limit counts the whole text, whitespace too.
        {big + std::string(65536 - big.size() - 2, 'n') + "\"}", true, "1.0", nullptr},
        {big + std::string(65537 - big.size() - 2, 'n') + "\"}", false, "", ""},
    };
    for (const Case& c : cases) {
        // Only the first 80 characters, since two of the texts are about 64 KiB long.
        SCOPED_TRACE(c.text.substr(0, 80));
        std::string version = "stale", notes = "stale";
        ASSERT_EQ(tbxupd::parseManifest(c.text, version, notes), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(version, c.version);
        // Long notes are cut by the cleaning.
        EXPECT_EQ(notes, c.notes ? std::string(c.notes) : std::string(160, 'n'));
    }
}

}  // namespace
