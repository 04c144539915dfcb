// The update notice: an offered version, its download and check, and how the
// install ended. Everything shown is the controller's update state, read
// afresh every frame; the notice keeps nothing of its own, so what the user
// sees can never lag behind the install job.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"
#include "update/settings.h"
#include "update/version.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kBoxWidth = 500.f, kBoxHeight = 230.f;
// 500 less the 28 px inset on the left and on the right. The texts below are placed with that same
// inset, so a change to the box width or the inset has to be carried over here.
constexpr float kLineWidth = 444.f;  // the box less its margins
constexpr float kTextSize = 12.f;
// The version the screenshot series shows when nothing is offered.
constexpr const char* kSeriesVersion = "0.6.2";

// The host of "https://host:port/path", "host:port" or "host".
std::string hostName(const std::string& address) {
    std::string host = address;
    if (const size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    if (const size_t end = host.find_first_of("/:?#"); end != std::string::npos) host.erase(end);
    return host;
}

}  // namespace

// Splits a status text into at most two lines of the notice; the second is empty when one line is
// enough.
std::pair<std::string, std::string> Root::noticeLines(const IGraphics& g, const std::string& text) {
    const IText style = textStyle(kFont400, kTextSize, kInk);
    // An empty text returns here too, so size() - 1 in the loop below can't wrap around.
    if (g.MeasureText(style, text) <= kLineWidth) return {text, {}};
    // The longest first line that ends just after a blank and fits.
    for (size_t cut = text.size() - 1; cut > 0; --cut) {
        // The blank stays with the first line, so the second starts with a word: "ab cd" is cut at
        // 3 into "ab " and "cd".
        if (text[cut - 1] != ' ') continue;
        std::string first = text.substr(0, cut);
        if (g.MeasureText(style, first) <= kLineWidth)
            return {std::move(first), fit(g, kFont400, kTextSize, text.substr(cut), kLineWidth)};
    }
    return {text, {}};
}

// Draws the notice for the current install stage: 1 and 2 show progress, 3 and 4 the outcome, and
// any other value the offer. Earlier click areas are dropped before the first button is added;
// clearing later would remove the notice's own buttons.
void Root::updateNotice(IGraphics& g) {
    hits.clear();
    // Read once, so the title and the body agree within a frame.
    const int stage = core.installStage;
    OverlayFrame frame;
    frame.width = kBoxWidth;
    frame.height = kBoxHeight;
    frame.notice = true;
    frame.title = stage == 4 ? "UPDATE NOT INSTALLED" : stage == 3 ? "INSTALLER OPEN" : "UPDATE AVAILABLE";
    const IRECT box = overlayFrame(g, frame);
    const float L = box.L, T = box.T, R = box.R, B = box.B;

    const std::string offered = core.latest.empty() ? kSeriesVersion : core.latest;
    g.DrawText(textStyle(kFont500, 13.f, kInk),
               "TAMBRIX " + offered + " is out. You have " + std::string(tbx::kVersion) + ".",
               IRECT(L + 28.f, T + 66.f, R - 28.f, T + 88.f));

    const std::string pageHost = hostName(productPage);
    // The button handlers keep copies of this, so it captures only the root and reads the page
    // address at the click.
    const auto openPage = [this] {
        if (IGraphics* ui = GetUI()) ui->OpenURL(productPage);
    };
    const IRECT right(R - 128.f, B - 58.f, R - 28.f, B - 24.f);

    if (stage == 1 || stage == 2) {
        g.DrawText(textStyle(kFont400, kTextSize, kInk3), core.installStatus,
                   IRECT(L + 28.f, T + 96.f, R - 28.f, T + 116.f));
        const IRECT track(L + 28.f, T + 126.f, R - 28.f, T + 134.f);
        g.FillRoundRect(kCell, track, 4.f);
        const uint64_t total = core.bytesTotal.load(), done = core.bytesDone.load();
        // A total of 0 counts as no progress and avoids a division by zero, and the cap keeps the
        // bar inside its track. With 30 of 120 bytes, f is 0.25: 111 of the 444 px are filled and
        // the text reads 25%.
        const double f = total == 0 ? 0.0 : std::fmin(1.0, static_cast<double>(done) / static_cast<double>(total));
        if (f > 0.0)
            g.FillRoundRect(kInk, IRECT(track.L, track.T, track.L + static_cast<float>(f) * track.W(), track.B), 4.f);
        char percent[16];
        // The cast drops the fraction, so 0.999 still reads 99%.
        std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(static_cast<float>(f) * 100.f));
        g.DrawText(textStyle(kFont500, kTextSize, kInk2, EAlign::Far), percent,
                   IRECT(L + 28.f, T + 138.f, R - 28.f, T + 156.f));
        // The click only raises a flag; progress stays on show until the stage changes.
        button(g, right, "Cancel", [this] { core.installCancel.store(true); }, 0, false, true, "");
    } else if (stage == 3 || stage == 4) {
        const auto [first, second] = noticeLines(g, core.installStatus);
        const IText style = textStyle(kFont400, kTextSize, stage == 4 ? kWarn : kInk2);
        g.DrawText(style, first, IRECT(L + 28.f, T + 96.f, R - 28.f, T + 116.f));
        g.DrawText(style, second, IRECT(L + 28.f, T + 116.f, R - 28.f, T + 136.f));
        // A build without a product page has nowhere to send the user.
        if (stage == 4 && !pageHost.empty())
            button(g, IRECT(L + 28.f, B - 58.f, L + 230.f, B - 24.f), "Get it on " + pageHost,
                   [this, openPage] {
                       openPage();
                       core.DismissUpdate(false);
                   },
                   1, false, true, "");
        button(g, right, "Close", [this] { core.DismissUpdate(false); }, 0, false, true, "");
    } else {
        const IText small = textStyle(kFont400, kTextSize, kInk3);
        const std::string notes = core.latestNotes.empty() ? "A new version of TAMBRIX." : core.latestNotes;
        g.DrawText(small, fit(g, kFont400, kTextSize, notes, kLineWidth), IRECT(L + 28.f, T + 92.f, R - 28.f, T + 112.f));
        // The update server is named first, then the product page's host, then plain words, so the
        // sentence never has a gap.
        std::string serverHost = hostName(core.updateServer.host);
        if (serverHost.empty()) serverHost = pageHost.empty() ? "the update server" : pageHost;
        // A long server name shrinks the line rather than run it out of the box.
        fitLine(g, kFont400, kTextSize, kInk3,
                "Downloaded from " + serverHost + " and checked against Solvane's signature.",
                IRECT(L + 28.f, T + 112.f, R - 28.f, T + 132.f), EAlign::Near, 10.f);
        g.DrawText(small, "Your loops and settings stay as they are.", IRECT(L + 28.f, T + 132.f, R - 28.f, T + 152.f));
        button(g, IRECT(L + 28.f, B - 58.f, L + 170.f, B - 24.f), "Update now", [this] { core.StartUpdateInstall(); },
               1, false, true, "");
        button(g, IRECT(L + 180.f, B - 58.f, L + 256.f, B - 24.f), "Later", [this] { core.DismissUpdate(false); }, 0,
               false, true, "");
        // Only this button passes true; the notice's other ways to dismiss pass false.
        button(g, IRECT(L + 266.f, B - 58.f, L + 412.f, B - 24.f), "Skip this version",
               [this] { core.DismissUpdate(true); }, 0, false, true, "");
        if (!pageHost.empty())
            button(g, IRECT(L + 420.f, B - 58.f, R - 28.f, B - 24.f), "Page", openPage, 0, false, true,
                   "Open the TAMBRIX page on " + pageHost);
    }
    // Comes last, so a tip is drawn over the box and its buttons.
    tooltip(g);
}

}  // namespace tbxui
