// The chrome's public header on its own: it compiles with nothing before it and
// declares what an app describes its chrome with, not what the runtime keeps.
#include <kestro/chrome.h>

namespace kestro {

// Conflicts with a declaration of the same name: the installed chrome's record
// and the overlay's private state stay out of the public header.
using ChromeState = void;
using OverlayChrome = void;
using LinkState = void;

}  // namespace kestro
