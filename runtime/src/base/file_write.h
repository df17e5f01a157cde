// Writing the program's output files so that a failure cannot destroy what was
// there before, and the standard streams those outputs may go to.
//
// A file is written to a temporary file in its target's folder, flushed to the
// disk and renamed over the target only when complete: a failed write leaves
// the earlier file as it was and removes the temporary one; a symlink at the
// target is replaced, never followed into the file it names. Missing parent
// folders are created, all levels.
//
// Targets that are not files are written straight to: "-" and the names of
// the process's own streams ("/dev/stdout", "/dev/stderr", "/dev/fd/N",
// "/proc/self/fd/N") through the stream's descriptor, an existing character
// device (such as /dev/null) or named pipe by opening it. A directory, block
// device or socket at the target is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/src/base/result.h"

namespace kestro {

// The descriptor a path names as one of the process's standard streams: "-"
// and "/dev/stdout" give 1, "/dev/stderr" gives 2, "/dev/fd/N" and
// "/proc/self/fd/N" give N. Nothing for any other path.
std::optional<int> standard_stream_fd(std::string_view path);

// True when writing `path` writes to the standard output stream.
bool writes_to_standard_output(std::string_view path);

// Writes `bytes` as the whole content of `path` (see above). The failure's
// text begins with the path (or "standard output") and says why.
Status write_file_atomically(const std::string& path, std::span<const uint8_t> bytes);
Status write_file_atomically(const std::string& path, std::string_view text);

// A file written in pieces: a temporary file beside its target, created
// exclusively, renamed over the target by commit_file once complete.
struct PendingFile {
  std::string path;       // the target
  std::string temp_path;  // ".{name}.kestro-{pid}-{16 hex digits}.tmp" in the target's folder
  int fd = -1;
};

// Creates the target's parent folders and the temporary file, first removing
// the temporary files of the same target that killed runs left (their process
// gone and their lock free; see file_write.cpp). Only a file
// target can be written this way: a standard stream, device, pipe or directory
// at the path is refused.
Result<PendingFile> begin_file(const std::string& path);
// Flushes the temporary file to the disk, closes it and renames it over the
// target. On failure the temporary file is removed and the target untouched.
Status commit_file(PendingFile& file);
// Closes and removes the temporary file; nothing happens at the target.
void discard_file(PendingFile& file);

// Creates the parent folders of `path`, all levels.
Status create_parent_folders(const std::string& path);

// Makes sure `path` can be written before any work is done for it: its parent
// folders are created, a directory or other unwritable kind of file at the
// path is refused, and a temporary file is created and removed in the folder.
// A standard stream must be open.
Status check_output_path(const std::string& path);

// Whether two paths reach the same file: the same real path (symlinks, "./"
// and ".." spellings seen through; a path that does not exist yet is its
// nearest existing folder's real path followed by the rest), or, both
// existing, the same device and inode (hard links).
bool same_file(const std::string& a, const std::string& b);

// Whether writing `a` and writing `b` replace the same name in the same folder:
// the folders are seen through as same_file does, the name itself is not
// followed (a symlink at an output path is replaced, as is one of two hard
// links).
bool same_target(const std::string& a, const std::string& b);

// Opens /dev/null on any of the descriptors 0, 1 and 2 that the process was
// started without, so that no file opened later takes a standard stream's
// number, and remembers that standard output was closed. Run first thing.
void guard_standard_streams();

// Flushes `file`; the reason of the first failed flush of standard output is
// kept for finish_standard_output.
void flush_output(std::FILE* file);
// Writes `text` to `file`; the reason of a failed write to standard output
// (one longer than the stream's buffer writes before it is flushed) is kept
// likewise.
void write_output(std::FILE* file, std::string_view text);

// Flushes standard output and says whether everything written to it arrived:
// a failed write, or a standard output that was closed at start, is a failure.
Status finish_standard_output();

}  // namespace kestro
