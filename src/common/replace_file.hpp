// Replacing a file without ever leaving it truncated: the new content goes to
// a temporary file in the same folder, which is renamed over the target only
// once every byte is written, flushed to the disk and the file closed, each
// step checked. The rename is atomic on POSIX file systems, so readers see
// either the old file or the new one, and a full disk, a file-size limit or an
// I/O error leaves the old file as it was.
//
// A target that exists and is not a regular file (a device, a FIFO, a folder,
// a link to one of those or a dangling link) is refused before anything is
// written. A symbolic link to a regular file stays a link: the file it names
// is the one replaced.
#pragma once

#include <cstddef>
#include <string>

namespace spectrova::detail {

class ReplacementFile {
 public:
  // Creates an empty temporary file beside the file target names.
  // Throws std::runtime_error "Not a regular file: " + target,
  // "Failed to open file for writing: " + target, and std::invalid_argument
  // for a path holding a NUL character.
  explicit ReplacementFile(const std::string& target);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacementFile();

  // Appends bytes to the temporary file; with gzip set (before the first
  // write), the bytes are stored gzip-compressed.
  // Throws std::runtime_error "Failed while writing file: " + target.
  void write(const char* data, std::size_t size);
  void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
  void set_gzip();

  // Finishes the temporary file (compression, fsync, close) and renames it
  // over the target. Throws std::runtime_error "Failed while writing file: " + target.
  void commit();

 private:
  [[noreturn]] void failed() const;

  std::string target_;  // as the caller named it, for messages
  std::string final_;   // the file replaced: target_, or what its link names
  std::string temp_path_;
  int fd_ = -1;
  void* gz_ = nullptr;  // gzFile while compressing
  bool committed_ = false;
};

}  // namespace spectrova::detail
