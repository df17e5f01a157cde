/*
 * Turns a message's id and values into text and hands it to the app's handler or, when none is
 * set, prints it as a tagged line on standard error. say builds the text with message_text, whose
 * formats come from a table indexed by id, and passes it to say_text, which picks the destination.
 * The handler and its user are published together through one atomic pointer, so messages may be
 * said on other threads while the handler changes. Changing it takes no lock, so two threads must
 * not do that at once.
 */
#include "runtime/src/base/messages.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace kestro {

namespace {

// The id plays no part in the lookup, which goes by position; it is there for table_in_order to
// check.
struct MessageEntry {
  Message id;
  const char* format;
};

// Too many entries don't compile. One too few leaves a last entry with id 0, which table_in_order
// refuses.
constexpr std::array<MessageEntry, static_cast<size_t>(Message::Count)> kMessages{{
    {Message::ArgumentLeftOut, "{}"},
    {Message::OutputUnfinished, "{}"},
    {Message::RunStopped, "{}"},
    {Message::OutputsClash, "{}"},
    {Message::OutputUnwritable, "{}"},
    {Message::FrameTooLarge, "{}: {}"},
    {Message::NoGpu, "no GPU: {}"},
    {Message::RecordingCantBeMade, "the recording can't be made: {}"},
    {Message::TrackDidntDecode, "the track didn't decode: {}"},
    {Message::LiveInputRefused, "{} can't listen to {}: it must be the same on every run"},
    {Message::HeadlessRunLine, "{}"},
    {Message::RenderingFailed, "{}: {}"},
    {Message::CaptureDidntSave, "the capture didn't save: {}"},
    {Message::RecordingDidntSave, "the recording didn't save: {}"},
    {Message::RecordingNoFrame, "the recording didn't save: interrupted by {} before its first frame"},
    {Message::RecordingFramesLost,
     "the recording didn't save: interrupted by {}, and the frames done couldn't be kept: {}"},
    {Message::RecordingInterrupted, "the recording was interrupted by {}: its first {} saved in {}"},
    {Message::NoEventLoop, "no event loop: {}"},
    {Message::NoWindowSystem, "{}"},
    {Message::NoWindow, "no window: {}"},
    {Message::UnsupportedWindowSystem, "{}"},
    {Message::NoWebGpu, "this needs a GPU with WebGPU support: {}"},
    {Message::NoSurface, "the window has no surface"},
    {Message::WindowIcon, "the window's icon: {}"},
    {Message::AppDidntStart, "{}"},
    {Message::Rebuilding, "rebuilding the GPU device, the surface and the app"},
    {Message::EventLoopStopped, "the event loop stopped: {}"},
    {Message::GpuLost, "the GPU was lost: {}"},
    {Message::GpuError, "GPU error: {}"},
    {Message::NoGpuTimes, "this GPU can't time passes (no TIMESTAMP_QUERY): GPU times are left out"},
    {Message::PresentFallback, "{} isn't available here: presenting with Fifo"},
    {Message::NoSound, "no sound: {}"},
    {Message::AudioOutputFailed, "audio output: {}"},
    {Message::AudioQueueFull, "the audio command queue is full"},
    {Message::NoLiveSound, "can't listen to {}: {}"},
    {Message::LiveSoundLost, "stopped listening to {}: {}"},
    {Message::UrlDidntOpen, "couldn't open {}: {}"},
    {Message::InvariantFailed, "{} (at {}:{})"},
}};

// Evaluated while compiling: swapping two entries stops the build instead of giving each message
// the other's text.
constexpr bool table_in_order() {
  for (size_t i = 0; i < kMessages.size(); ++i) {
    if (static_cast<size_t>(kMessages[i].id) != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "each message sits at its own index");

// The line is put together first and written in one call, so that lines from several threads don't
// mix.
void print_to_standard_error(void*, Message, std::string_view text) {
  std::string line = "[kestro] ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The sink in use, published whole through one atomic pointer, so that a
// message said on another thread (the GPU layer's callbacks) reads a handler
// and its user that belong together, without a lock. Every sink ever set is
// kept, as a message said just before a change may still be reading the one
// it replaced; they are set from the app's thread, a few times a run.
std::atomic<const MessageSink*> current_sink{nullptr};
// Owns the sinks that current_sink points to. Each is allocated on its own, so its address holds
// when the vector grows.
std::vector<std::unique_ptr<const MessageSink>> sinks_set;

}  // namespace

// An id outside the table gets "{}", so its first value is still shown.
std::string_view message_format(Message id) {
  const size_t i = static_cast<size_t>(id);
  return i < kMessages.size() ? kMessages[i].format : "{}";
}

// Copies the format piece by piece and puts the next value at each "{}". For "no GPU: {}" the
// place is found at 8, "no GPU: " and the value are appended, and the search resumes at 10, the
// end. Only the format is searched, never a value; surplus values are dropped and missing ones add
// nothing.
std::string message_text(Message id, std::initializer_list<std::string_view> values) {
  const std::string_view format = message_format(id);
  std::string out;
  const std::string_view* value = values.begin();
  size_t at = 0;
  while (at < format.size()) {
    const size_t place = format.find("{}", at);
    if (place == std::string_view::npos) {
      out += format.substr(at);
      break;
    }
    out += format.substr(at, place - at);
    if (value != values.end()) out += *value++;
    at = place + 2;
  }
  return out;
}

MessageSink set_message_handler(MessageHandler handler, void* user) {
  const MessageSink* next = nullptr;
  if (handler) next = sinks_set.emplace_back(std::make_unique<const MessageSink>(MessageSink{handler, user})).get();
  // The release half makes the new sink's fields visible to the acquire load in say_text. The old
  // sink is never freed, so it can still be copied below.
  const MessageSink* before = current_sink.exchange(next, std::memory_order_acq_rel);
  return before ? *before : MessageSink{};
}

// The text is a temporary that lives until say_text returns; a handler that keeps it must copy it.
void say(Message id, std::initializer_list<std::string_view> values) { say_text(id, message_text(id, values)); }

void say_text(Message id, std::string_view text) {
  // Loaded once, so the handler and user called belong to the same sink.
  if (const MessageSink* to = current_sink.load(std::memory_order_acquire)) {
    to->handler(to->user, id, text);
  } else {
    print_to_standard_error(nullptr, id, text);
  }
}

}  // namespace kestro
