#pragma once

#include <QtGlobal>

#include <chrono>
#include <ctime>

namespace lodestave {

// Measures elapsed milliseconds with a clock that may lag a few milliseconds but costs next to nothing to
// read, for loops that ask it once or twice per row only to pace themselves.
class CoarseTimer {
  public:
    CoarseTimer() { start(); }
    void start() { start_ = now(); }
    qint64 elapsed() const { return now() - start_; }

  private:
    static qint64 now() {
#ifdef CLOCK_MONOTONIC_COARSE
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
#else
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
#endif
    }

    qint64 start_ = 0;
};

}  // namespace lodestave
