#include "runtime/src/audio/capture/capture.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace kestro {

// The connection: libpulse's threaded main loop, the context and the record
// stream. Every field is touched under the loop's lock (the callbacks hold it).
struct PulseClient {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* deadline = nullptr;
  LiveCapture* capture = nullptr;
  // Set up: the stream reached Ready, or the attempt failed or ran out of time.
  bool streaming = false;
  bool failed = false;
  bool timed_out = false;
  std::string failure;
  std::string default_sink;
  std::string default_source;
  bool have_server_info = false;
};

namespace {

constexpr pa_usec_t kConnectSeconds = 5;

void signal_loop(PulseClient& c) { pa_threaded_mainloop_signal(c.loop, 0); }

std::string context_error(const PulseClient& c) {
  return c.context ? pa_strerror(pa_context_errno(c.context)) : "no context";
}

// Once streaming, the server or the device going away ends the capture.
void lose(PulseClient& c, const std::string& reason) {
  if (!c.streaming || c.capture->lost.load(std::memory_order_relaxed)) return;
  c.capture->lost_reason = reason;
  c.capture->lost.store(true, std::memory_order_release);
}

void on_context_state(pa_context* context, void* self) {
  PulseClient& c = *static_cast<PulseClient*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      if (!c.streaming && !c.failed) {
        c.failed = true;
        c.failure = "the sound server: " + context_error(c);
      }
      lose(c, "the sound server: " + context_error(c));
      break;
    default: break;
  }
  signal_loop(c);
}

void on_stream_state(pa_stream* stream, void* self) {
  PulseClient& c = *static_cast<PulseClient*>(self);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: c.streaming = !c.failed; break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      if (!c.streaming && !c.failed) {
        c.failed = true;
        c.failure = context_error(c);
      }
      // A stream ends with its server too: that is the server's going.
      if (pa_context_get_state(c.context) == PA_CONTEXT_READY)
        lose(c, "the device went away (" + context_error(c) + ")");
      else
        lose(c, "the sound server: " + context_error(c));
      break;
    default: break;
  }
  signal_loop(c);
}

// Every fragment that arrived goes to the ring; a hole (data lost on the
// server's side) and what the ring has no room for are left out.
void on_read(pa_stream* stream, size_t, void* self) {
  PulseClient& c = *static_cast<PulseClient*>(self);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (data) c.capture->samples.push_bulk(static_cast<const float*>(data), bytes / sizeof(float));
    pa_stream_drop(stream);
  }
}

void on_server_info(pa_context*, const pa_server_info* info, void* self) {
  PulseClient& c = *static_cast<PulseClient*>(self);
  if (info) {
    c.default_sink = info->default_sink_name ? info->default_sink_name : "";
    c.default_source = info->default_source_name ? info->default_source_name : "";
  }
  c.have_server_info = true;
  signal_loop(c);
}

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  PulseClient& c = *static_cast<PulseClient*>(self);
  c.timed_out = true;
  signal_loop(c);
}

// Waits on the loop (its lock held) until `done` holds, the attempt failed or
// the deadline passed; false in the last two cases.
template <typename Done>
bool wait_for(PulseClient& c, Done done) {
  while (!done()) {
    if (c.failed || c.timed_out) return false;
    pa_threaded_mainloop_wait(c.loop);
  }
  return true;
}

// Everything the client made, released with the loop's thread stopped.
void close_client(PulseClient& c) {
  if (!c.loop) return;
  pa_threaded_mainloop_lock(c.loop);
  if (c.deadline) {
    pa_threaded_mainloop_get_api(c.loop)->time_free(c.deadline);
    c.deadline = nullptr;
  }
  if (c.stream) {
    pa_stream_set_state_callback(c.stream, nullptr, nullptr);
    pa_stream_set_read_callback(c.stream, nullptr, nullptr);
    pa_stream_disconnect(c.stream);
    pa_stream_unref(c.stream);
    c.stream = nullptr;
  }
  if (c.context) {
    pa_context_set_state_callback(c.context, nullptr, nullptr);
    pa_context_disconnect(c.context);
    pa_context_unref(c.context);
    c.context = nullptr;
  }
  pa_threaded_mainloop_unlock(c.loop);
  pa_threaded_mainloop_stop(c.loop);
  pa_threaded_mainloop_free(c.loop);
  c.loop = nullptr;
}

// With the loop's lock held: the context connected, the server's defaults
// read and the record stream running.
Status connect_locked(PulseClient& c, LiveCapture& capture) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(c.loop);
  c.context = pa_context_new(api, "kestro");
  if (!c.context) return Failure{"the sound server: no context"};
  pa_context_set_state_callback(c.context, on_context_state, &c);
  c.deadline = pa_context_rttime_new(c.context, pa_rtclock_now() + kConnectSeconds * PA_USEC_PER_SEC, on_deadline, &c);
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return Failure{"the sound server: " + context_error(c)};
  auto timed_out = [&]() { return Failure{c.failed ? c.failure : std::string("the sound server didn't answer")}; };
  if (!wait_for(c, [&] { return pa_context_get_state(c.context) == PA_CONTEXT_READY; })) return timed_out();

  if (pa_operation* op = pa_context_get_server_info(c.context, on_server_info, &c)) pa_operation_unref(op);
  if (!wait_for(c, [&] { return c.have_server_info; })) return timed_out();
  const bool system = capture.input == LiveInput::System;
  if (system && c.default_sink.empty()) return Failure{"no output to listen to"};

  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(capture.sample_rate + 0.5f), 1};
  c.stream = pa_stream_new(c.context, system ? "desktop sound" : "microphone", &spec, nullptr);
  if (!c.stream) return Failure{context_error(c)};
  pa_stream_set_state_callback(c.stream, on_stream_state, &c);
  pa_stream_set_read_callback(c.stream, on_read, &c);
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // the server's defaults, but for the fragment
  attr.fragsize = static_cast<uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(kCaptureFragmentSeconds * static_cast<double>(PA_USEC_PER_SEC)), &spec));
  // The server resolves the defaults: the default output's monitor, the
  // default input.
  const char* device = system ? "@DEFAULT_MONITOR@" : "@DEFAULT_SOURCE@";
  const char* no_device = system ? "no output to listen to" : "no input to listen to";
  // A device that goes away ends the capture rather than moving it elsewhere.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(c.stream, device, &attr, flags) < 0)
    return Failure{std::string(no_device) + " (" + context_error(c) + ")"};
  if (!wait_for(c, [&] { return c.streaming; }))
    return Failure{c.failed ? std::string(no_device) + " (" + c.failure + ")" : "the sound server didn't answer"};
  const char* name = pa_stream_get_device_name(c.stream);
  capture.device_text = system ? "monitor of " + c.default_sink : std::string(name ? name : c.default_source);
  api->time_free(c.deadline);
  c.deadline = nullptr;
  return ok_status();
}

}  // namespace

const char* live_input_description(LiveInput input) {
  return input == LiveInput::Mic ? "the microphone" : "the desktop's sound";
}

const char* live_input_name(LiveInput input) { return input == LiveInput::Mic ? "mic" : "system"; }

LiveCapture::LiveCapture() : client(std::make_unique<PulseClient>()) {}

LiveCapture::~LiveCapture() {
  if (client) close_client(*client);
}

Result<std::unique_ptr<LiveCapture>> start_live_capture(LiveInput input, float sample_rate) {
  auto capture = std::make_unique<LiveCapture>();
  capture->input = input;
  capture->sample_rate = sample_rate;
  PulseClient& c = *capture->client;
  c.capture = capture.get();
  c.loop = pa_threaded_mainloop_new();
  if (!c.loop) return Failure{"the sound server: no main loop"};
  if (pa_threaded_mainloop_start(c.loop) < 0) {
    pa_threaded_mainloop_free(c.loop);
    c.loop = nullptr;
    return Failure{"the sound server: the client's thread didn't start"};
  }
  pa_threaded_mainloop_lock(c.loop);
  Status connected = connect_locked(c, *capture);
  pa_threaded_mainloop_unlock(c.loop);
  if (!connected) return Failure{connected.error()};
  return capture;
}

}  // namespace kestro
