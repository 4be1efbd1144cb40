#pragma once
// The one bounded wait every suite uses: a condition polled until it holds or the bound passes.
// A condition may do work of its own each time (pump a message loop, read a pipe).

#include <chrono>
#include <functional>

namespace testsupport {

using Clock = std::chrono::steady_clock;

// Polls `condition` every `step` until it holds (true) or `bound` has passed (false); it is
// asked a last time once the bound has passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound,
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace testsupport
