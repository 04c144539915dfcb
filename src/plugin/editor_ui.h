#pragma once
// The open editor's interface as the controller sees it. The interface lives
// in a higher layer; the controller only owns it while the window is open and
// gives it the idle tick, so this is all it needs to know of it.

namespace tbx {

class EditorUI {
public:
    virtual ~EditorUI() = default;
    // Main thread, from housekeeping: decide whether the window needs a new
    // frame (status timeouts, meters, results of workers).
    virtual void OnIdle() = 0;
};

}  // namespace tbx
