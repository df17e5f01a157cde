// The reduced-motion watcher: a background thread, "kestro-reduced-motion",
// that re-reads the desktop's animation setting once a period into the host's
// shared cell (true when animations are off). It holds only a weak reference
// to the cell and ends by itself at the first poll after the cell is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace kestro {

// Reads whether the desktop wants animations.
using AnimationSettingReader = bool (*)();

// Starts the detached watcher thread.
void start_reduced_motion_watcher(std::weak_ptr<std::atomic<bool>> cell,
                                  std::chrono::milliseconds period = std::chrono::seconds(1),
                                  AnimationSettingReader read = nullptr);

}  // namespace kestro
