#pragma once

#include <functional>

// Polls a condition for a test: true once it holds, false when it still does
// not hold after limit_ms. A condition that is dear to ask (a request to a
// stand-in, a scan of the captured log) takes a longer poll_ms.
bool WaitUntil(const std::function<bool()>& condition, int limit_ms = 5000, int poll_ms = 2);
