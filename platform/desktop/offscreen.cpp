/*
 * Answers every request for a person's input with a refusal, but through a queue: each request
 * stores a closure in pending_, and Deliver runs it later. RunOffscreen drives this in passes: a
 * beat if due, then the queued answers, then a frame if the context is dirty, so a change made by
 * a timer or an answer can be drawn in the same pass.
 */
#include "desktop/offscreen.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "desktop/host_loop.h"
#include "plug/plug_app.h"

namespace iplug::desktop {

using namespace igraphics;

int HeadlessPlatform::Deliver() {
    int ran = 0;
    // A completion may make a new request; it waits for the next Deliver.
    std::vector<std::function<void()>> now = std::exchange(pending_, {});
    // Walking the local vector keeps the loop valid when a completion pushes onto pending_.
    for (auto& fn : now) {
        fn();
        ++ran;
    }
    return ran;
}

void HeadlessPlatform::ShowPopupMenu(IPopupMenu&, const IRECT&, MenuDone done) {
    pending_.push_back([done = std::move(done)] { done(nullptr, -1); });
}

void HeadlessPlatform::ShowTextEntry(const IText&, const IRECT&, const std::string&, TextEntryDone done) {
    pending_.push_back([done = std::move(done)] { done(false, {}); });
}

void HeadlessPlatform::PromptForFile(EFileAction, const std::string&, const std::string&, const std::string&,
                                     FileDialogDone done) {
    pending_.push_back([done = std::move(done)] { done({}, {}); });
}

void HeadlessPlatform::PromptForDirectory(const std::string&, FileDialogDone done) {
    pending_.push_back([done = std::move(done)] { done({}, {}); });
}

void HeadlessPlatform::ShowMessageBox(const std::string&, const std::string&, EMsgBoxType type, MsgBoxDone done) {
    pending_.push_back([done = std::move(done), type] {
        // A box may come without a callback; its closure is still queued and counted.
        if (done) done(ClosedAnswer(type));
    });
}

bool HeadlessPlatform::InitiateExternalFileDragDrop(const std::string&, const IRECT&) { return false; }
bool HeadlessPlatform::OpenURL(const std::string&) { return false; }
void HeadlessPlatform::SetMouseCursor(ECursor) {}
void HeadlessPlatform::RequestWindowSize(int, int) {}
double HeadlessPlatform::NowMs() const { return SteadyMs(); }

EMsgBoxResult ClosedAnswer(EMsgBoxType type) {
    switch (type) {
        case EMsgBoxType::OK:
            return EMsgBoxResult::OK;
        case EMsgBoxType::YESNO:
            return EMsgBoxResult::NO;
        case EMsgBoxType::OKCANCEL:
        case EMsgBoxType::YESNOCANCEL:
        case EMsgBoxType::RETRYCANCEL:
            break;
    }
    return EMsgBoxResult::CANCEL;
}

void RunOffscreen(IGraphics& graphics, HeadlessPlatform& platform, const std::function<void()>& idle, double ms) {
    FramePacer pacer(graphics.FPS());
    const double start = SteadyMs();
    const double end = start + ms;
    double nextBeat = start + kIdleIntervalMs;
    for (double now = start; now < end; now = SteadyMs()) {
        if (now >= nextBeat) {
            Beat(idle);
            // Counted from this pass, not from the missed due time, so a long frame delays later
            // beats instead of causing a burst of them.
            nextBeat = now + kIdleIntervalMs;
        }
        platform.Deliver();
        double wake = std::min(nextBeat, end);
        if (graphics.IsDirty()) {
            const double delay = pacer.DelayMs(now);
            if (delay <= 0.0) {
                graphics.Draw();
                pacer.Drawn(now);
            } else {
                // At 60 fps, a frame drawn at 100 ms and a context dirty again at 105 ms give a
                // delay of about 11.7, so the loop wakes by 116.7.
                wake = std::min(wake, now + delay);
            }
        }
        // The clock is read again because the beat, the answers and the drawing took time since
        // `now`.
        const double sleepMs = wake - SteadyMs();
        if (sleepMs > 0.0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(sleepMs));
    }
}

}  // namespace iplug::desktop
