#pragma once

#include "core/coarse_timer.h"

#include <functional>

namespace lodestave {

// Lets the window system run during a long loop, at most about every interval: a loop may call it per line
// or per row without paying for the event processing each time.
class Yielder {
  public:
    explicit Yielder(std::function<void()> hook = {}, int intervalMs = 30)
        : hook_(std::move(hook)), intervalMs_(intervalMs) {
        clock_.start();
    }

    void operator()() {
        if (hook_ && clock_.elapsed() >= intervalMs_) {
            hook_();
            clock_.start();
        }
    }

    // Yields now, whatever the time since the last yield.
    void now() {
        if (hook_) {
            hook_();
            clock_.start();
        }
    }

  private:
    std::function<void()> hook_;
    int intervalMs_;
    CoarseTimer clock_;
};

}  // namespace lodestave
