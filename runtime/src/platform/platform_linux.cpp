/*
 * Answers the runtime's questions to the system through sysconf, GSettings, pthreads and SDL, and
 * starts the link opener as a child process. The functions don't depend on one another and keep no
 * state between calls. A query that fails yields a fallback value instead of an error; only
 * opening a link reports why it failed.
 */
#include <SDL.h>
#include <gio/gio.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/src/platform/platform.h"

namespace kestro::platform {

uint32_t logical_processors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf reports failure as -1, which the bare cast would turn into 4294967295 processors.
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Both factors are widened first, so the product is 64-bit even where long is 32: 2097152 pages
  // of 4096 bytes give 8589934592.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

bool animations_enabled() {
  // Look the schema up first: creating settings for a schema that is not
  // installed aborts the process.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return true;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return true;
  bool enabled = true;
  if (g_settings_schema_has_key(schema, "enable-animations")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    enabled = g_settings_get_boolean(settings, "enable-animations") != FALSE;
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return enabled;
}

void set_current_thread_name(std::string_view name) {
  char buffer[16];
  // One byte stays free for the terminator: a 20-byte name gives n = 15. pthread_setname_np
  // rejects longer names instead of cutting them.
  size_t n = std::min(name.size(), sizeof buffer - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

std::optional<double> display_refresh_rate(void* window) {
  int display = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
  if (display < 0) return std::nullopt;
  SDL_DisplayMode mode{};
  // SDL reports an unspecified refresh rate as 0, so that counts as no answer.
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return std::nullopt;
  return static_cast<double>(mode.refresh_rate);
}

std::array<int32_t, 2> window_outer_position(void* window) {
  auto* w = static_cast<SDL_Window*>(window);
  int x = 0, y = 0;
  SDL_GetWindowPosition(w, &x, &y);
  int top = 0, left = 0, bottom = 0, right = 0;
  // Without a frame (or a window manager that tells) the client origin is the
  // outer origin.
  if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = 0;
  // A client origin of (100, 80) with a left border of 4 and a top border of 30 gives (96, 50).
  return std::array<int32_t, 2>{x - left, y - top};
}

Status open_url(const std::string& url) {
  // argv is declared as non-const char* by posix_spawnp; the child only reads it.
  std::string program = kUrlOpener;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int failed = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number itself, so the text comes from `failed`, not from errno.
  if (failed != 0) return Failure{std::strerror(failed)};
  // Waiting reaps the child, which would otherwise stay a zombie after it exits. The pid is
  // captured by value because open_url returns before the wait ends.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

}  // namespace kestro::platform
