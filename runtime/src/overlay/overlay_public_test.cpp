// The overlay's public header on its own: it compiles with nothing before it,
// and what it gives an app is a handle, the runtime's state staying behind it.
#include <kestro/overlay.h>

#include <type_traits>

namespace kestro {

// Each alias conflicts with a declaration of the same name, so this file stops
// compiling if the public header declares one of the overlay's private records.
using Instance = void;
using InstanceKind = void;
using Batch = void;
using HitRegion = void;
using GlyphStore = void;
using GlyphRecord = void;
using Font = void;
using TextBlock = void;
using TextBlockSlot = void;
using OverlayRenderer = void;
using OverlayPicture = void;
using OverlayDrawList = void;
using OverlayTypeset = void;
using OverlayLinks = void;
using OverlayChrome = void;
using FrameGraph = void;
using FrameHistory = void;
using ChromeState = void;
using LinkState = void;
using LinkHoverStyle = void;
using GpuContext = void;
using InputState = void;

static_assert(sizeof(Overlay) == sizeof(void*), "the handle holds only the pointer to the state");
static_assert(std::is_trivially_copyable_v<Overlay>, "copying the handle copies the pointer");
static_assert(!std::is_default_constructible_v<Overlay>, "a handle always points at a state");

}  // namespace kestro
