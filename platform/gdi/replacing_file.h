// Files written whole or not at all, the one rule for every file the
// player and its platform write (stage snapshots, cast members, movie
// recordings): only a regular file, or nothing, is replaced; the new file
// is written beside it under a name of its own and renamed over it once
// complete (a recording: once started), so a write that fails leaves the
// old file as it was; a final symbolic link is never followed and a
// special file (a pipe, a device) never opened, so no write lands on what
// a link at the name points to, or blocks. The folders on the way are the
// caller's path, followed as given.
#pragma once

#include <cstdio>
#include <string>

namespace kelvora::gdi {

class ReplacingFile {
 public:
  // Checks the path and makes the new file beside it; open() tells
  // whether it could, error() why not (naming the path).
  explicit ReplacingFile(const std::string& path);
  ~ReplacingFile();  // the new file goes unless committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool open() const { return stream_ != nullptr; }
  const std::string& error() const { return error_; }
  // The new file, for writers that take a stream, or its path, for those
  // that open it themselves (and close the stream first).
  FILE* stream() { return stream_; }
  const std::string& newPath() const { return newPath_; }
  void CloseStream();
  // Closes the new file and puts it in the old one's place; false (the
  // old file untouched) with the reason when that cannot be done.
  bool Commit();

  // Whether the path may be replaced: nothing or a regular file is there;
  // false with the reason otherwise.
  static bool Replaceable(const std::string& path, std::string* why);

 private:
  std::string path_, newPath_, error_;
  FILE* stream_ = nullptr;
  bool made_ = false, committed_ = false;
};

}  // namespace kelvora::gdi
