// Replacing a file without ever leaving it truncated: the new content goes to
// a temporary file in the same folder, which is renamed over the target only
// once it is complete. The rename is atomic on POSIX file systems, so readers
// see either the old file or the new one.
#pragma once

#include <string>

namespace spectrova::detail {

class ReplacementFile {
 public:
  // Creates an empty temporary file beside target. The temporary name keeps the
  // target's file name as its suffix, so writers that choose a format from the
  // extension (cv::FileStorage) see the same extension.
  // Throws std::runtime_error "Failed to open file for writing: " + target, and
  // std::invalid_argument for a path holding a NUL character.
  explicit ReplacementFile(const std::string& target);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacementFile();

  const std::string& temp_path() const { return temp_path_; }

  // Renames the temporary file over the target.
  // Throws std::runtime_error "Failed while writing file: " + target.
  void commit();

 private:
  std::string target_;
  std::string temp_path_;
  bool committed_ = false;
};

}  // namespace spectrova::detail
