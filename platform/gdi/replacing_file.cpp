#include "platform/gdi/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kelvora::gdi {

bool ReplacingFile::Replaceable(const std::string& path, std::string* why) {
  struct stat st;
  // lstat examines a link itself, where stat would report on its target.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  *why = S_ISDIR(st.st_mode)   ? "it is a folder"
         : S_ISLNK(st.st_mode) ? "it is a symbolic link, which is never followed"
                               : "it is not a regular file";
  return false;
}

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
  std::string why;
  if (path.empty()) {
    error_ = "the file has no name";
    return;
  }
  if (!Replaceable(path, &why)) {
    error_ = "cannot write " + path + ": " + why + "; nothing was changed";
    return;
  }
  static std::atomic<unsigned> count{0};
  const std::filesystem::path target(path);
  int fd = -1;
  // The new file's name: a dot, the file's name, and a mark of its own;
  // the file's name cut short (at a character's start) where the whole
  // would pass the longest name the folder takes, so any name that is
  // valid can be written.
  const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t most = longest > 0 ? size_t(longest) : 255;
  const std::string filename = target.filename().string();
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string mark(".new-");
    mark.append(std::to_string(getpid())).append("-").append(std::to_string(count++));
    size_t keep = std::min(filename.size(), most > mark.size() + 1 ? most - mark.size() - 1 : 0);
    while (keep > 0 && keep < filename.size() && (static_cast<unsigned char>(filename[keep]) & 0xC0) == 0x80) --keep;
    // (Appended piece by piece: GCC 12 warns falsely of overlapping copies
    // in a chain of operator+, its bug 105651.)
    std::string name(1, '.');
    name.append(filename, 0, keep).append(mark);
    newPath_ = (target.parent_path() / name).string();
    fd = ::open(newPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error_ = "cannot write " + path + ": " + std::strerror(errno);
    return;
  }
  made_ = true;
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error_ = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
  }
}

ReplacingFile::~ReplacingFile() {
  CloseStream();
  if (made_ && !committed_) std::remove(newPath_.c_str());
}

void ReplacingFile::CloseStream() {
  // fclose may still write buffered data, so its failure counts as a write error.
  if (stream_ && std::fclose(stream_) != 0 && error_.empty())
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
  stream_ = nullptr;
}

bool ReplacingFile::Commit() {
  if (!made_) return false;
  if (stream_) {
    // ferror also catches earlier failed writes that the caller did not notice.
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (!flushed && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    CloseStream();
  }
  if (!error_.empty()) return false;
  // What stands at the path may have changed since it was checked.
  std::string why;
  if (!Replaceable(path_, &why)) {
    error_ = "cannot write " + path_ + ": " + why + "; nothing was changed";
    return false;
  }
  // Both names share a folder, so the rename replaces the old file in one step.
  if (std::rename(newPath_.c_str(), path_.c_str()) != 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace kelvora::gdi
