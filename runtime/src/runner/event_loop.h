// The handle other threads use to wake the window's event loop.
#pragma once

#include <cstdint>

namespace kestro {

struct EventLoopProxy {
  uint32_t event_type = 0;  // the window library's user event registered for this loop
};

// Queues a user event: the loop wakes and requests a redraw. Safe on any thread.
// False when the event could not be queued (the loop is gone or its queue full).
bool wake(const EventLoopProxy& proxy);

}  // namespace kestro
