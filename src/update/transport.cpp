#include "update/transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "model/file_io.h"
#include "update/settings.h"
#include "update/version.h"

namespace tbxupd {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A chain of redirects longer than this is a misconfigured server.
constexpr int kMaxRedirects = 4;

constexpr long kFetchIdleSeconds = 6;
constexpr auto kFetchTotal = seconds(8);
constexpr long kDownloadIdleSeconds = 30;
constexpr auto kDownloadTotal = seconds(1800);
// How long the download loop may sleep before it looks at the cancel flag.
constexpr int kPollMs = 100;

constexpr char kCancelled[] = "cancelled";
constexpr char kTooLarge[] = "the file is larger than the signed size";
constexpr char kTimedOut[] = "timed out";
constexpr char kNotSent[] = "the server did not send the file";
constexpr char kElsewhere[] = "the file came from another address";
constexpr char kCannotSave[] = "could not save the file";
constexpr char kBadAddress[] = "bad address";

void globalInit() {
    // curl_global_init is not thread-safe, and the check and install jobs
    // run on two threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

std::string urlPart(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string s = text;
    curl_free(text);
    return s;
}

// The scheme and host of an absolute URL, as curl reads them (so that the
// host compared is the host curl would connect to); false when it is none.
bool splitUrl(const std::string& url, std::string& scheme, std::string& host) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    scheme = urlPart(u.get(), CURLUPART_SCHEME);
    host = urlPart(u.get(), CURLUPART_HOST);
    return !scheme.empty() && !host.empty();
}

// The first request of a fetch or download.
struct Target {
    std::string url;
    std::string host;  // every redirect must stay on it
};

bool makeTarget(const Server& server, const std::string& path, Target& t) {
    if (server.host.empty() || path.empty() || path[0] != '/') return false;
    // Only "host" or "host:port": user info, a path or a query in the setting
    // would change which server is asked.
    for (unsigned char c : server.host)
        if (c <= ' ' || c >= 127 || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@') return false;
    t.url = "https://" + server.host + path;
    std::string scheme;
    return splitUrl(t.url, scheme, t.host);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next URL of a redirect when it is https on `host`; curl has already
// made a relative Location absolute. Nothing is ever sent to another host.
bool allowedRedirect(CURL* easy, const std::string& host, std::string& next) {
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return false;
    std::string scheme, toHost;
    if (!splitUrl(location, scheme, toHost)) return false;
    if (strcasecmp(scheme.c_str(), "https") != 0 || strcasecmp(toHost.c_str(), host.c_str()) != 0) return false;
    next = location;
    return true;
}

// What one response hands to its receiver. Only a 200's body is ever taken:
// the body of a redirect or an error page is not needed, so its first byte
// ends the transfer.
struct Receiver {
    CURL* easy = nullptr;
    long status = 0;  // known from the first body byte on
    std::function<bool(const char* data, std::size_t size)> take;
};

size_t onData(char* data, size_t, size_t size, void* user) {
    auto* r = static_cast<Receiver*>(user);
    if (r->status == 0) curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &r->status);
    if (r->status != 200) return CURL_WRITEFUNC_ERROR;
    try {
        return r->take(data, size) ? size : CURL_WRITEFUNC_ERROR;
    } catch (...) {
        return CURL_WRITEFUNC_ERROR;
    }
}

// A handle for one request, with the settings every request shares: https
// only, the peer's certificate and name verified, no redirect followed by
// the library, nothing kept between requests.
struct Request {
    Easy easy;
    List headers;
    Receiver receiver;
    char error[CURL_ERROR_SIZE] = {};

    bool open(const Server& server, const std::string& url, long idleSeconds) {
        globalInit();
        easy.reset(curl_easy_init());
        if (!easy) return false;
        CURL* e = easy.get();
        headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
        static const std::string agent = std::string("Tambrix/") + tbx::kVersion;
        receiver.easy = e;
        bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_WRITEDATA, &receiver) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, idleSeconds) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idleSeconds) == CURLE_OK;
        if (ok && !server.caFile.empty()) {
            // A private CA replaces the system's store: its file alone is trusted.
            ok = curl_easy_setopt(e, CURLOPT_CAINFO, server.caFile.c_str()) == CURLE_OK &&
                 curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) == CURLE_OK;
        }
        return ok;
    }

    long status() const {
        long s = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &s);
        return s;
    }

    // The transfer ended at a redirect: complete, or stopped at the first
    // byte of its body.
    bool redirected(CURLcode rc) const {
        const long s = status();
        return isRedirect(s) && (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && receiver.status == s));
    }

    std::string describe(CURLcode rc) const {
        return error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    }
};

// The downloaded bytes under a temporary name beside the destination, made
// with mkostemp (O_EXCL, mode 0600): removed unless commit() renames it into
// place.
class PartFile {
public:
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    bool create(const std::filesystem::path& dest) {
        const std::string name = dest.filename().string();
        if (name.empty() || name == "." || name == "..") return false;
        std::filesystem::path dir = dest.parent_path();
        if (dir.empty()) dir = ".";
        std::string pattern = (dir / ("." + name + ".part-XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        path_ = pattern;
        return true;
    }

    bool write(const char* data, std::size_t size) {
        int err = 0;
        return tbx::writeAll(fd_, data, size, err);
    }

    bool commit(const std::filesystem::path& dest) {
        // The close reports what a network or quota-bound file system could
        // not store earlier.
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed || ::rename(path_.c_str(), dest.c_str()) != 0) return false;
        path_.clear();
        std::filesystem::path dir = dest.parent_path();
        if (dir.empty()) dir = ".";
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            (void)::fsync(dfd);  // the rename itself; the file's bytes are already safe
            ::close(dfd);
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs one request on a multi handle, waking at least every kPollMs so that
// `stop` is asked often; `stop` returns a reason to end the transfer early.
// Returns the transfer's own result when it finished by itself.
CURLcode runPolled(Request& req, const std::function<const char*()>& stop, const char*& reason) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), req.easy.get()) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi.get(), &queued)) {
            if (m->msg == CURLMSG_DONE) {
                result = m->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        if (const char* why = stop()) {
            reason = why;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), req.easy.get());
    return result;
}

}  // namespace

Server buildServer() { return {tbx::upd::buildServerHost(), tbx::upd::buildServerCa()}; }

bool fetchPath(const Server& server, const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    Target target;
    if (!makeTarget(server, path, target)) return false;
    const auto deadline = Clock::now() + kFetchTotal;
    std::string url = target.url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        std::string body;
        Request req;
        if (!req.open(server, url, kFetchIdleSeconds) ||
            curl_easy_setopt(req.easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left)) != CURLE_OK)
            return false;
        // The limit is held while the body arrives: one byte more ends it.
        req.receiver.take = [&](const char* data, std::size_t size) {
            if (size > limit - body.size()) return false;
            body.append(data, size);
            return true;
        };
        const CURLcode rc = curl_easy_perform(req.easy.get());
        if (req.redirected(rc)) {
            if (!allowedRedirect(req.easy.get(), target.host, url)) return false;
            continue;
        }
        if (rc != CURLE_OK || req.status() != 200) return false;
        out = std::move(body);
        return true;
    }
    return false;
}

bool fetchManifest(const Server& server, std::string& out) {
    return fetchPath(server, kManifestPath, out, kManifestLimit);
}

bool downloadFile(const Server& server, const std::string& path, const std::string& dest, uint64_t size,
                  std::atomic<uint64_t>& progress, const std::atomic<bool>& cancel, std::string& err) {
    progress.store(0);
    err.clear();
    Target target;
    if (dest.empty() || !makeTarget(server, path, target)) {
        err = kBadAddress;
        return false;
    }
    PartFile part;
    if (!part.create(dest)) {
        err = kCannotSave;
        return false;
    }
    const auto deadline = Clock::now() + kDownloadTotal;
    std::string url = target.url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        Request req;
        if (!req.open(server, url, kDownloadIdleSeconds)) {
            err = "network: cannot start";
            return false;
        }
        // Reasons found here win over the transfer's own error: a transfer
        // stopped for them ends with a mere write or abort error.
        const char* reason = nullptr;
        uint64_t received = 0;
        req.receiver.take = [&](const char* data, std::size_t n) {
            if (received == 0) {
                curl_off_t announced = -1;
                curl_easy_getinfo(req.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
                if (announced > 0 && static_cast<uint64_t>(announced) > size) {
                    reason = kTooLarge;
                    return false;
                }
            }
            if (n > size - received) {
                reason = kTooLarge;
                return false;
            }
            if (!part.write(data, n)) {
                reason = kCannotSave;
                return false;
            }
            received += n;
            progress.store(received);
            return true;
        };
        const CURLcode rc = runPolled(
            req,
            [&]() -> const char* {
                if (cancel.load()) return kCancelled;
                if (Clock::now() > deadline) return kTimedOut;
                return nullptr;
            },
            reason);
        if (reason) {
            err = reason;
            return false;
        }
        if (req.redirected(rc)) {
            if (!allowedRedirect(req.easy.get(), target.host, url)) {
                err = kElsewhere;
                return false;
            }
            continue;
        }
        if (rc == CURLE_WRITE_ERROR && req.receiver.status != 200) {
            err = kNotSent;
            return false;
        }
        if (rc != CURLE_OK) {
            err = "network: " + req.describe(rc);
            return false;
        }
        if (req.status() != 200) {
            err = kNotSent;
            return false;
        }
        if (!part.commit(dest)) {
            err = kCannotSave;
            return false;
        }
        return true;
    }
    err = kNotSent;  // redirected in a circle
    return false;
}

bool parseManifest(const std::string& text, std::string& version, std::string& notes) {
    if (text.empty() || text.size() > kManifestLimit) return false;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto product = j.find("product");
    if (product == j.end() || !product->is_string() || product->get_ref<const std::string&>() != "tambrix")
        return false;
    const auto ver = j.find("version");
    if (ver == j.end() || !ver->is_string()) return false;
    std::string clean = cleanVersion(ver->get_ref<const std::string&>());
    if (clean.empty()) return false;
    version = std::move(clean);
    notes.clear();
    const auto n = j.find("notes");
    if (n != j.end() && n->is_string()) notes = cleanNotes(n->get_ref<const std::string&>());
    return true;
}

}  // namespace tbxupd
