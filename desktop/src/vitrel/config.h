// The sculpture app's declaration to the runtime: title, sizes, audio, GPU
// needs, the opening veil and the chrome (unless --clean).
#pragma once

#include <kestro/app.h>

namespace vitrel {

// The maker's links.
inline constexpr const char* kContactLabel = "studio@vitrel.example";
inline constexpr const char* kContactUrl = "mailto:studio@vitrel.example";
inline constexpr const char* kWebUrl = "https://vitrel.example/";

// The chrome: the badge top-left and the contact link top-right, fading in
// after 1.6 s over 1.2 s in a window and at once in headless runs.
kestro::ChromeConfig chrome_config(bool window_run);

// With `listen` (the --listen file) the sculpture plays it from the start and
// moves with it; without, audio stays off.
kestro::AppConfig vitrel_config(const kestro::RunOptions& options,
                                const std::optional<std::string>& listen = std::nullopt);

}  // namespace vitrel
