// The runtime's messages: every line it prints on standard error for the app's
// user, tagged "[kestro] ", and the handler an app can set to take them
// instead (to show them in its own log or window, or to keep them quiet).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestro {

// Each message and, beside it, its text; "{}" stands for a value filled in
// when it is said (message_text).
enum class Message : uint8_t {
  // Any run.
  ArgumentLeftOut,   // "{}": an argument of the process's list the run leaves out
  OutputUnfinished,  // "{}": standard output didn't take the results
  RunStopped,        // "{}": a failure the run cannot go on after, as its step said it
  // A headless run, before anything renders.
  OutputsClash,         // "{}": an output that would replace an input or another output
  OutputUnwritable,     // "{}": the capture or the recording can't be written
  FrameTooLarge,        // "{}: {}": the size options given, why the device refuses them
  NoGpu,                // "no GPU: {}"
  RecordingCantBeMade,  // "the recording can't be made: {}"
  TrackDidntDecode,     // "the track didn't decode: {}"
  LiveInputRefused,     // "{} can't listen to {}: it must be the same on every run": the run, the live input
  HeadlessRunLine,      // "{}": what renders, at what size, how many frames, on which GPU
  // A headless run's end.
  RenderingFailed,       // "{}: {}": what didn't save or complete, the GPU's errors
  CaptureDidntSave,      // "the capture didn't save: {}"
  RecordingDidntSave,    // "the recording didn't save: {}"
  RecordingNoFrame,      // "the recording didn't save: interrupted by {} before its first frame"
  RecordingFramesLost,   // "the recording didn't save: interrupted by {}, and the frames done couldn't be kept: {}"
  RecordingInterrupted,  // "the recording was interrupted by {}: its first {} saved in {}"
  // A window run.
  NoEventLoop,              // "no event loop: {}"
  NoWindowSystem,           // "{}": no window system could be started, and why
  NoWindow,                 // "no window: {}"
  UnsupportedWindowSystem,  // "{}": a window system the GPU can't draw into
  NoWebGpu,                 // "this needs a GPU with WebGPU support: {}"
  NoSurface,                // "the window has no surface"
  WindowIcon,               // "the window's icon: {}"
  AppDidntStart,            // "{}": the app's host couldn't be built
  Rebuilding,               // "rebuilding the GPU device, the surface and the app"
  EventLoopStopped,         // "the event loop stopped: {}"
  // The GPU, the sound and the chrome, in any run.
  GpuLost,            // "the GPU was lost: {}"
  GpuError,           // "GPU error: {}"
  NoGpuTimes,         // "this GPU can't time passes (no TIMESTAMP_QUERY): GPU times are left out"
  PresentFallback,    // "{} isn't available here: presenting with Fifo"
  NoSound,            // "no sound: {}"
  AudioOutputFailed,  // "audio output: {}"
  AudioQueueFull,     // "the audio command queue is full"
  NoLiveSound,        // "can't listen to {}: {}": the live input, why it didn't start
  LiveSoundLost,      // "stopped listening to {}: {}": the live input, what went away
  UrlDidntOpen,       // "couldn't open {}: {}"
  InvariantFailed,    // "{} (at {}:{})": a fault in the program itself; the process aborts
  Count
};

// The message's text with "{}" in the place of each value.
std::string_view message_format(Message id);

// The message's text with `values` in the places of its "{}", in order (a
// place without a value is left empty; values beyond the places are left out).
std::string message_text(Message id, std::initializer_list<std::string_view> values = {});

// Receives each message: its id and its text, without the "[kestro] " tag or
// a line break. Called on the thread that says it.
using MessageHandler = void (*)(void* user, Message id, std::string_view text);

struct MessageSink {
  MessageHandler handler = nullptr;  // null: standard error
  void* user = nullptr;              // handed to the handler as it is
};

// Sends the runtime's messages to `handler` from now on, `user` with each one;
// a null handler restores the default, which prints "[kestro] {text}" and a
// line break on standard error. Returns the sink that was in use. Set from one
// thread (the app's); messages may be said on any.
MessageSink set_message_handler(MessageHandler handler, void* user = nullptr);

// Texts from outside the program (file names above all) made safe to print on
// one console line: control characters cannot break the line, move the cursor
// or start a terminal sequence, so a crafted name cannot forge a line.
// `text` with every control character escaped: line feed, carriage return
// and tab as \n, \r and \t, other C0 controls and DEL as \xHH, and the C1
// controls (U+0080 to U+009F, as UTF-8) as \u0080 to \u009f. Everything else,
// backslashes and other UTF-8 included, is kept as it is.
std::string escaped(std::string_view text);

// Invariants: conditions that hold in a working program whatever its inputs.
// One that fails is a programming error: the process prints where and why and
// aborts.
// Prints "[kestro] {text} (at {file}:{line})" and a line break on standard
// error, then aborts.
[[noreturn]] void invariant_failed(std::string_view file, int line, const std::string& text);

}  // namespace kestro

// Checks `condition`; when it is false, `text` (anything a std::string is built
// from, evaluated only then) goes out with the source location and the process
// aborts.
#define KESTRO_ASSERT(condition, text)                                        \
  do {                                                                        \
    if (!(condition)) ::kestro::invariant_failed(__FILE__, __LINE__, (text)); \
  } while (false)
