/*
 * Polls a condition against a steady clock, asking before it looks at the time, so even a bound of
 * zero gets one try.
 */
#include "waits.h"

#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound,
               std::chrono::milliseconds step)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace testsupport
