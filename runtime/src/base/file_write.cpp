#include "runtime/src/base/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestro {
namespace {

// Standard output was closed when the process started (guard_standard_streams).
std::atomic<bool> g_stdout_was_closed{false};
// The errno value of the first failed flush of standard output, or 0.
std::atomic<int> g_stdout_error{0};

// Temporary names keep at most this many bytes of the target's name, so the
// name stays within the file system's limit.
constexpr size_t kKeptNameBytes = 160;
// Attempts at a temporary name nobody else holds.
constexpr int kNameAttempts = 64;

std::string reason(int error) { return std::strerror(error); }

std::string stream_name(int fd) {
  if (fd == 1) return "standard output";
  if (fd == 2) return "standard error";
  return "descriptor " + std::to_string(fd);
}

// Writes everything, continuing short writes and retrying interrupted ones.
// Returns 0, or the errno value of the failure (ENOSPC for a write that
// accepted nothing).
int write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// The folder a file of `path` lives in, and the file's own name.
struct Place {
  std::string folder;
  std::string name;
};

Place place_of(const std::string& path) {
  std::filesystem::path p(path);
  Place place;
  place.name = p.filename().string();
  place.folder = p.parent_path().string();
  if (place.folder.empty()) place.folder = p.is_absolute() ? "/" : ".";
  return place;
}

uint64_t random_bits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<uint64_t> counter{0};
    bits = (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(0x9e3779b97f4a7c15ull);
  }
  return bits;
}

struct TemporaryFile {
  int fd = -1;
  std::string path;
};

// Why a new file can't be made in `folder`, from the errno value of the
// failed creation. Some file systems refuse new files with ENOENT although the
// folder is there (procfs does): then the folder is looked at, and what is
// wrong with it, or else the refusal itself, is the reason.
std::string creation_refusal(const std::string& folder, int error) {
  if (error != ENOENT) return reason(error);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return reason(errno);
  if (!S_ISDIR(st.st_mode)) return reason(ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return reason(errno);
  return "the folder does not accept new files";
}

// The temporary name's parts after the kept target name: ".kestro-{pid}-".
std::string temporary_prefix(const std::string& kept) { return "." + kept + ".kestro-"; }

// Creates a new, empty file beside the target: ".{name}.kestro-{pid}-{16 hex
// digits}.tmp" in the target's folder, created exclusively, mode 0644 before
// the umask, and locked (flock) for as long as the descriptor is open, so
// that another run can tell it from a file left by a run that was killed.
Result<TemporaryFile> create_temporary(const Place& place) {
  const std::string kept = place.name.substr(0, kKeptNameBytes);
  int error = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld-%016llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random_bits()));
    TemporaryFile t;
    t.path = place.folder + "/" + temporary_prefix(kept) + suffix;
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (t.fd >= 0) {
      (void)::flock(t.fd, LOCK_EX | LOCK_NB);  // new and ours: nobody else holds it
      return t;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return Failure{place.folder + ": " + creation_refusal(place.folder, error)};
}

// The pid in a temporary name's tail "{pid}-{16 hex digits}.tmp", or 0 when
// the tail is not of that form.
long temporary_pid(std::string_view tail) {
  const size_t dash = tail.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10) return 0;
  long pid = 0;
  for (char c : tail.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  const std::string_view rest = tail.substr(dash + 1);
  if (rest.size() != 20 || !rest.ends_with(".tmp")) return 0;
  for (char c : rest.substr(0, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return pid;
}

// Removes the temporary files that runs writing the same target left when
// they were killed: names of this program's pattern for the target, whose
// process is gone and whose lock nobody holds. A live run's file, or anything
// else in the folder, is left alone.
void remove_stale_temporaries(const Place& place) {
  const std::string prefix = temporary_prefix(place.name.substr(0, kKeptNameBytes));
  DIR* folder = ::opendir(place.folder.c_str());
  if (!folder) return;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    const long pid = temporary_pid(name.substr(prefix.size()));
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
    const std::string path = place.folder + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {
    }, named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(folder);
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The file is in place already; a folder that can't be synced (some file
  // systems refuse) leaves it there.
  (void)::fsync(fd);
  ::close(fd);
}

Status write_to_stream(int fd, std::span<const uint8_t> bytes) {
  if (fd == 1) {
    if (g_stdout_was_closed) return Failure{"standard output is closed"};
    std::fflush(stdout);
  } else if (fd == 2) {
    std::fflush(stderr);
  }
  if (int error = write_all(fd, bytes.data(), bytes.size()); error != 0)
    return Failure{stream_name(fd) + ": " + reason(error)};
  return ok_status();
}

// A character device or named pipe, opened and written as it is.
Status write_to_device(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failure{path + ": " + reason(errno)};
  int error = write_all(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) return Failure{path + ": " + reason(error)};
  return ok_status();
}

enum class TargetKind { File, Device, Refused };

struct Target {
  TargetKind kind = TargetKind::File;
  std::string refusal;
};

// What is at the path now: nothing, a file or a symlink (replaced), a device
// or pipe (written straight to), or something that can't be written.
Target target_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {TargetKind::Refused, path + ": " + reason(EISDIR)};
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return {TargetKind::Device, ""};
  if (S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) return {TargetKind::Refused, path + ": not a regular file"};
  return {};
}

}  // namespace

std::optional<int> standard_stream_fd(std::string_view path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  if (path == "/dev/stdin") return 0;
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int fd = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return std::nullopt;
}

bool writes_to_standard_output(std::string_view path) { return standard_stream_fd(path) == 1; }

Status create_parent_folders(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return ok_status();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Failure{parent.string() + ": " + ec.message()};
  return ok_status();
}

Status write_file_atomically(const std::string& path, std::span<const uint8_t> bytes) {
  if (auto fd = standard_stream_fd(path)) return write_to_stream(*fd, bytes);
  const Place place = place_of(path);
  if (place.name.empty() || place.name == "." || place.name == "..") return Failure{path + ": not a file name"};
  const Target target = target_at(path);
  if (target.kind == TargetKind::Refused) return Failure{target.refusal};
  if (target.kind == TargetKind::Device) return write_to_device(path, bytes);

  auto begun = begin_file(path);
  if (!begun) return Failure{begun.error()};
  PendingFile& file = begun.value();
  if (int error = write_all(file.fd, bytes.data(), bytes.size()); error != 0) {
    discard_file(file);
    return Failure{path + ": " + reason(error)};
  }
  return commit_file(file);
}

Result<PendingFile> begin_file(const std::string& path) {
  if (standard_stream_fd(path)) return Failure{path + ": not a regular file"};
  const Place place = place_of(path);
  if (place.name.empty() || place.name == "." || place.name == "..") return Failure{path + ": not a file name"};
  const Target target = target_at(path);
  if (target.kind == TargetKind::Refused) return Failure{target.refusal};
  if (target.kind == TargetKind::Device) return Failure{path + ": not a regular file"};
  if (auto made = create_parent_folders(path); !made) return Failure{made.error()};
  remove_stale_temporaries(place);
  auto created = create_temporary(place);
  if (!created) return Failure{created.error()};
  return PendingFile{path, std::move(created.value().path), created.value().fd};
}

Status commit_file(PendingFile& file) {
  int error = 0;
  if (::fsync(file.fd) != 0) error = errno;
  if (::close(file.fd) != 0 && error == 0 && errno != EINTR) error = errno;
  file.fd = -1;
  if (error == 0 && ::rename(file.temp_path.c_str(), file.path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(file.temp_path.c_str());
    file.temp_path.clear();
    return Failure{file.path + ": " + reason(error)};
  }
  file.temp_path.clear();
  sync_folder(place_of(file.path).folder);
  return ok_status();
}

void discard_file(PendingFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (!file.temp_path.empty()) ::unlink(file.temp_path.c_str());
  file.temp_path.clear();
}

Status write_file_atomically(const std::string& path, std::string_view text) {
  return write_file_atomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Status check_output_path(const std::string& path) {
  if (auto fd = standard_stream_fd(path)) {
    if (*fd == 1 && g_stdout_was_closed) return Failure{"standard output is closed"};
    const int flags = ::fcntl(*fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return Failure{stream_name(*fd) + " can't be written"};
    return ok_status();
  }
  const Place place = place_of(path);
  if (place.name.empty() || place.name == "." || place.name == "..") return Failure{path + ": not a file name"};
  if (auto made = create_parent_folders(path); !made) return made;
  const Target target = target_at(path);
  if (target.kind == TargetKind::Refused) return Failure{target.refusal};
  if (target.kind == TargetKind::Device) return ok_status();
  auto probe = create_temporary(place);
  if (!probe) return Failure{probe.error()};
  ::close(probe.value().fd);
  ::unlink(probe.value().path.c_str());
  return ok_status();
}

namespace {

// The file a path reaches: its real path when it exists, else the real path of
// its nearest existing parent followed by the rest, normalised.
std::filesystem::path reached_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::filesystem::path(path).lexically_normal();
  std::filesystem::path real = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

// The folder entry a write to `path` replaces: its folder's reached path and
// its own name.
std::filesystem::path target_entry(const std::string& path) {
  const std::filesystem::path p(path);
  const std::filesystem::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return reached_path(path);
  std::filesystem::path folder = p.parent_path();
  if (folder.empty()) folder = ".";
  return reached_path(folder.string()) / name;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (reached_path(a) == reached_path(b)) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool same_target(const std::string& a, const std::string& b) { return target_entry(a) == target_entry(b); }

void guard_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) g_stdout_was_closed = true;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void flush_output(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0 && file == stdout) {
    int expected = 0;
    g_stdout_error.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  }
}

void write_output(std::FILE* file, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() && file == stdout) {
    int expected = 0;
    g_stdout_error.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  }
}

Status finish_standard_output() {
  if (g_stdout_was_closed) return Failure{"standard output is closed"};
  flush_output(stdout);
  if (std::ferror(stdout)) {
    // The stream keeps no reason of its own once a flush has failed.
    const int error = g_stdout_error;
    return Failure{"standard output: " + (error != 0 ? reason(error) : std::string("a write to it failed"))};
  }
  return ok_status();
}

}  // namespace kestro
