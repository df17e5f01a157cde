// The public audio header stands alone: an app that includes nothing else can
// declare its settings and its own source, and reach the engine through a
// facade no larger than the engine's address that only the runtime makes.
#include <kestro/audio.h>

#include <type_traits>

namespace {

static_assert(sizeof(kestro::Audio) == sizeof(void*));
static_assert(!std::is_default_constructible_v<kestro::Audio>);
static_assert(!std::is_copy_constructible_v<kestro::Audio> && !std::is_copy_assignable_v<kestro::Audio>);

// A source as an app writes one, and what the analysis hands it.
[[maybe_unused]] constexpr kestro::AudioSource kSilence{nullptr, nullptr, [](void*, float*, float*, uint32_t) {},
                                                        nullptr, nullptr};
static_assert(kestro::AudioLevels{}.bands.size() == kestro::kAudioBandCount);

}  // namespace
