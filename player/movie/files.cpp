/*
 * Gives movies two ways to keep text on disk. setPref and getPref handle one small file per name
 * in the user's configuration folder, written whole through a ReplacingFile and read back whole.
 * FileIO's new() hands out objects that each hold at most one open stdio stream, its name and the
 * status of recent work. A movie calls openFile first, then reads, writes or seeks, and asks
 * status() or error() how it went, because file errors there become codes instead of stopping the
 * script. Wrong arguments, by contrast, are refused with a message.
 */
#include "player/movie/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/gdi/replacing_file.h"
#include "player/host/symbols.h"

namespace kelvora::player {

namespace {

namespace fs = std::filesystem;
using host::Value;
using lingo::Interpreter;
using lingo::Where;

// ---------------------------------------------------------------- preferences

// $XDG_CONFIG_HOME/kelvora/prefs, or ~/.config/kelvora/prefs when that is
// unset or not absolute (as the XDG rules say); empty when neither is known.
std::string PrefsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = fs::path(home) / ".config";
  } else {
    return "";
  }
  return (base / "kelvora" / "prefs").string();
}

// A preference's name is a file name of its own: no folder, no "." or
// "..", nothing a path could be made of.
bool PrefName(Interpreter& in, const Value& v, const Where& at, std::string* name) {
  *name = in.Text(v);
  // The set is built with an explicit length of 2 so that the zero byte belongs to it; a plain
  // literal would end at the slash. A zero byte has to be caught because it would cut the path
  // short at the system call. Callers rely on Fail not returning, as they use the name straight
  // afterwards.
  if (name->empty() || name->size() > 255 || *name == "." || *name == ".." ||
      name->find_first_of(std::string("/\0", 2)) != std::string::npos)
    in.Fail(at, "a preference's name is a file name without folders, not \"" + *name + "\"");
  return true;
}

Value SetPref(Interpreter& in, std::vector<Value>& a, const Where& at) {
  if (a.size() < 2) in.Fail(at, "setPref needs a name and a text");
  std::string name;
  PrefName(in, a[0], at, &name);
  const std::string text = in.Text(a[1]);
  const std::string folder = PrefsFolder();
  if (folder.empty()) in.Fail(at, "setPref: neither XDG_CONFIG_HOME nor HOME names a folder for preferences");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) in.Fail(at, "setPref: cannot make " + folder + ": " + error.message());
  gdi::ReplacingFile file(folder + "/" + name);
  if (!file.open()) in.Fail(at, "setPref: " + file.error());
  // Commit runs only when the whole text was written, so a short write is never committed. If the
  // stream failed without the file object recording a reason, error() is empty and a general
  // message stands in.
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size() || !file.Commit())
    in.Fail(at, "setPref: " + (file.error().empty() ? "writing " + name + " failed" : file.error()));
  return Value{};
}

Value GetPref(Interpreter& in, std::vector<Value>& a, const Where& at) {
  if (a.empty()) in.Fail(at, "getPref needs a name");
  std::string name;
  PrefName(in, a[0], at, &name);
  const std::string folder = PrefsFolder();
  // With no folder known there can be no preference either, so the answer is the same empty value
  // as for a name that was never stored. setPref fails in the same situation, because its text
  // would be lost.
  if (folder.empty()) return Value{};
  const std::string path = folder + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Value{};  // none kept
  // The size is checked before reading, so an oversized file is never loaded.
  if (uint64_t(st.st_size) > Interpreter::kLongestText)
    in.Fail(at, "getPref: " + path + " holds " + std::to_string(st.st_size) + " bytes, more than a text may (" +
                    std::to_string(Interpreter::kLongestText >> 20) + " MB)");
  std::ifstream in_file(path, std::ios::binary);
  std::ostringstream text;
  text << in_file.rdbuf();
  // A file that could not be opened has its fail bit set without end-of-file, and is reported
  // here. An empty file sets the fail bit on `text` alone, so it comes back as an empty string.
  if (!in_file && !in_file.eof()) in.Fail(at, "getPref: cannot read " + path);
  in.Charge(text.str().size());
  return host::MakeString(text.str());
}

// ---------------------------------------------------------------- FileIO

// The status codes movies written for Director's FileIO test, with their
// texts.
enum : int32_t {
  kOk = 0,
  kUnknown = -1,  // reading past the end
  kVolumeFull = -34,
  kIoError = -36,
  kBadName = -37,
  kNotOpen = -38,
  kTooManyOpen = -42,
  kNotFound = -43,
  kDuplicate = -48,
  kNoPermission = -54,
  kNoFolder = -120,
};

// kUnknown has no case of its own: it takes the default text, as does any unlisted number a movie
// passes to error().
const char* StatusText(int32_t code) {
  switch (code) {
    case kOk: return "OK";
    case kVolumeFull: return "Volume full";
    case kIoError: return "I/O Error";
    case kBadName: return "Bad file name";
    case kNotOpen: return "File not open";
    case kTooManyOpen: return "Too many files open";
    case kNotFound: return "File not found";
    case kDuplicate: return "Duplicate file name";
    case kNoPermission: return "Permission denied";
    case kNoFolder: return "Directory not found";
    default: return "Unknown error";
  }
}

// Folds system errors into the few codes above; whatever is not listed becomes an I/O error. A
// missing parent folder gives ENOENT and so -43, while -120 is for a path that runs through
// something that is not a folder.
int32_t StatusOf(int error) {
  switch (error) {
    case 0: return kOk;
    case ENOENT: return kNotFound;
    case ENOTDIR: return kNoFolder;
    case EEXIST: return kDuplicate;
    case EACCES:
    case EPERM:
    case EROFS: return kNoPermission;
    case ENOSPC:
    case EDQUOT: return kVolumeFull;
    case EMFILE:
    case ENFILE: return kTooManyOpen;
    case ELOOP:  // a final symbolic link, never followed for writing
    case ENXIO:  // a pipe with no reader, or a device
    case ENAMETOOLONG:
    case EISDIR: return kBadName;
    default: return kIoError;
  }
}

// Opens a file on the player's rules for every file it writes: a final
// symbolic link is never followed, and only a regular file is used (a
// pipe or a device is never waited on). -1 with errno set otherwise.
int OpenRegular(const std::string& path, int flags) {
  // O_NONBLOCK keeps the open itself from waiting on a pipe. O_CLOEXEC keeps the descriptor out of
  // programs started later. The 0644 counts only with O_CREAT, less the umask.
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  // Checked on the open descriptor and not on the path, so it describes the very file that will be
  // used even if the path is changed meanwhile. A folder can be opened for reading, so it gets
  // this far.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // errno may be left over from earlier when fstat succeeded, so fstat is asked again: if it
    // succeeds, the file's type is the reason. The result is kept in `why` because close may
    // change errno.
    const int why = errno != 0 && fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ELOOP;
    close(fd);
    errno = why;
    return -1;
  }
  // Non-blocking mode was wanted for the open alone; the stream built on this descriptor works in
  // the ordinary mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// An instance of FileIO: one file at a time, opened to read (mode 1),
// write (2) or both (0); writing overwrites from the position on, so a
// movie appends with setPosition(getLength()).
class FileObject final : public host::HostObject {
 public:
  ~FileObject() override { Close(); }
  std::string Describe() const override { return "<Object FileIO" + (name_.empty() ? "" : " \"" + name_ + "\"") + ">"; }

  // Names are matched in lower case, so the caller must pass them that way. A name not found here
  // returns kNone.
  Called Method(const std::string& name, const host::Arguments& args, host::Answer* out, std::string* why) override {
    const std::vector<Value>& a = args.items;
    auto text = [&](size_t i) -> std::string {
      if (i < a.size())
        if (const std::string* s = host::AsString(a[i])) return *s;
      return {};
    };
    // A missing argument or one that is not an integer gives the fallback, so openFile with just a
    // name opens for both reading and writing.
    auto integer = [&](size_t i, int32_t fallback) {
      const int32_t* n = i < a.size() ? host::AsInteger(a[i]) : nullptr;
      return n ? *n : fallback;
    };
    if (name == "openfile") {
      if (a.empty() || !host::AsString(a[0])) return Refuse("openFile needs a file name and a mode (0 both, 1 read, 2 write)", why);
      Open(text(0), integer(1, 0));
      return Give(out, Value{});
    }
    if (name == "createfile") {
      if (a.empty() || !host::AsString(a[0])) return Refuse("createFile needs a file name", why);
      // O_EXCL makes an existing file fail with EEXIST, status -48, instead of being touched. The
      // new file is closed again at once, so a movie must still call openFile to use it; a file
      // this object already has open stays open.
      const int fd = text(0).empty() ? (errno = ENOENT, -1) : OpenRegular(text(0), O_WRONLY | O_CREAT | O_EXCL);
      status_ = fd < 0 ? StatusOf(errno) : kOk;
      if (fd >= 0) close(fd);
      return Give(out, Value{});
    }
    if (name == "closefile") {
      Close();
      status_ = kOk;
      return Give(out, Value{});
    }
    if (name == "writestring" || name == "writeline") {
      // An integer is written in decimal and any other value that is not a string as nothing, so
      // writeLine(5) puts "5" and a line feed in the file.
      std::string s = a.empty() ? std::string() : Text(a[0]);
      if (name == "writeline") s += '\n';
      return Give(out, Write(s));
    }
    if (name == "readline") return Give(out, host::MakeString(ReadLine()));
    if (name == "readfile") {
      std::string rest;
      if (!ReadRest(&rest))
        return Refuse("readFile: " + name_ + " holds more from here than a text may (" +
                          std::to_string(Interpreter::kLongestText >> 20) + " MB)",
                      why);
      return Give(out, host::MakeString(std::move(rest)));
    }
    if (name == "readchar") {
      const std::string c = Read(1);
      // Read reports the end of the file as an empty result with status 0; here that becomes -1. A
      // status of "not open" or "I/O error" is kept. One byte is read, which need not be a whole
      // character in a multi-byte encoding.
      if (c.empty() && status_ == kOk) status_ = kUnknown;
      return Give(out, host::MakeString(c));
    }
    if (name == "getposition") return Give(out, Position());
    if (name == "setposition") {
      if (!Opened()) return Give(out, Value{});
      // A negative position counts as 0. Going past the end is allowed; a later write there leaves
      // a gap that reads as zero bytes.
      status_ = std::fseek(file_, long(std::max(0, integer(0, 0))), SEEK_SET) == 0 ? kOk : kIoError;
      return Give(out, Value{});
    }
    if (name == "getlength") return Give(out, Length());
    if (name == "filename") return Give(out, host::MakeString(name_));
    if (name == "status") return Give(out, status_);
    // Without a code the text describes the current status; error(-43) gives "File not found"
    // whatever happened last.
    if (name == "error") return Give(out, host::MakeString(StatusText(integer(0, status_))));
    return Called::kNone;
  }

 private:
  static Called Give(host::Answer* out, Value v) {
    out->value = std::move(v);
    return Called::kDone;
  }
  static Called Refuse(const std::string& message, std::string* why) {
    *why = message;
    return Called::kRefused;
  }
  std::string Text(const Value& v) const {
    if (const std::string* s = host::AsString(v)) return *s;
    if (const int32_t* i = host::AsInteger(v)) return std::to_string(*i);
    return {};
  }
  // Records kNotOpen itself, so callers only have to return when it is false.
  bool Opened() {
    if (file_) return true;
    status_ = kNotOpen;
    return false;
  }

  // The previous file is closed first, so a failed open leaves the object with no file. Any mode
  // other than 1 or 2 means both. Neither O_CREAT nor O_TRUNC is given: the file must exist and
  // keeps its contents.
  void Open(const std::string& path, int32_t mode) {
    Close();
    const int flags = mode == 1 ? O_RDONLY : mode == 2 ? O_WRONLY : O_RDWR;
    const int fd = path.empty() ? (errno = ENOENT, -1) : OpenRegular(path, flags);
    if (fd < 0) {
      status_ = StatusOf(errno);
      return;
    }
    // Unlike fopen, fdopen with "wb" does not empty the file. If it fails, the descriptor still
    // belongs to this method and must be closed.
    file_ = fdopen(fd, mode == 1 ? "rb" : mode == 2 ? "wb" : "r+b");
    if (!file_) {
      close(fd);
      status_ = kTooManyOpen;
      return;
    }
    name_ = path;
    status_ = kOk;
  }
  void Close() {
    // fclose gives up the stream even when it fails, so the pointer is dropped either way. A
    // failure is noted only over an OK status, to keep an earlier error.
    if (file_ && std::fclose(file_) != 0 && status_ == kOk) status_ = kIoError;
    file_ = nullptr;
    name_.clear();
  }
  Value Write(const std::string& s) {
    if (!Opened()) return int32_t(kNotOpen);
    // Clearing errno keeps an old value from being blamed for this write. Flushing each write
    // makes a full disk show up in its own status, -34, and not at some later close.
    errno = 0;
    const bool written = std::fwrite(s.data(), 1, s.size(), file_) == s.size() && std::fflush(file_) == 0;
    status_ = written ? kOk : StatusOf(errno ? errno : EIO);
    return status_;
  }
  std::string Read(size_t n) {
    if (!Opened()) return "";
    std::string s(n, '\0');
    s.resize(std::fread(s.data(), 1, n, file_));
    status_ = std::ferror(file_) ? kIoError : kOk;
    return s;
  }
  // Up to and with the next line end (a return, a line feed, or both).
  std::string ReadLine() {
    if (!Opened()) return "";
    std::string line;
    // `c` is an int so that the byte 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      // A line longer than a text may be ends there; the next read goes on.
      if (line.size() == Interpreter::kLongestText) {
        std::ungetc(c, file_);
        break;
      }
      line += char(c);
      if (c == '\n') break;
      if (c == '\r') {
        // Looks one byte ahead: "a\r\nb" gives "a\r\n", while "a\rb" gives "a\r" and puts the b
        // back for the next read.
        const int next = std::fgetc(file_);
        if (next == '\n') line += '\n';
        else if (next != EOF) std::ungetc(next, file_);
        break;
      }
    }
    // A last line without a line end is still a good line; only the call after it finds nothing
    // and gives -1.
    status_ = std::ferror(file_) ? kIoError : line.empty() ? kUnknown : kOk;
    return line;
  }
  // The rest of the file; false (nothing read) when it is longer than a
  // text may be.
  bool ReadRest(std::string* all) {
    if (!Opened()) return true;
    const long at = std::ftell(file_);
    struct stat st;
    // The position can lie past the end, and then the difference is negative and would look huge
    // as unsigned: size 40 at position 100 would be refused instead of reading nothing. The loop
    // below counts again, as the file may grow meanwhile.
    if (at >= 0 && fstat(fileno(file_), &st) == 0 && st.st_size > at &&
        uint64_t(st.st_size - at) > Interpreter::kLongestText)
      return false;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) {
      if (all->size() + n > Interpreter::kLongestText) {
        all->clear();
        return false;
      }
      all->append(chunk, n);
    }
    status_ = std::ferror(file_) ? kIoError : kOk;
    return true;
  }
  Value Position() {
    if (!Opened()) return int32_t(kNotOpen);
    const long at = std::ftell(file_);
    // Lingo integers have 32 bits here, so a position above 2147483647 is given as a float, as is
    // ftell's -1.
    return at < 0 || at > INT32_MAX ? Value(double(at)) : Value(int32_t(at));
  }
  Value Length() {
    if (!Opened()) return int32_t(kNotOpen);
    // Bytes still in the stream's buffer are pushed out first, as fstat sees only what has reached
    // the file.
    std::fflush(file_);
    struct stat st;
    if (fstat(fileno(file_), &st) != 0) return int32_t(kIoError);
    return st.st_size > INT32_MAX ? Value(double(st.st_size)) : Value(int32_t(st.st_size));
  }

  // Owned by this object; null means no file is open.
  FILE* file_ = nullptr;
  std::string name_;
  int32_t status_ = kOk;
};

// `xtra "FileIO"`: new() makes an instance.
struct FileIoXtra final : host::HostObject {
  std::string Describe() const override { return "<Xtra \"FileIO\">"; }
  Called Method(const std::string& name, const host::Arguments&, host::Answer* out, std::string*) override {
    // Each new() makes a separate object with its own file and status, and its arguments are
    // ignored.
    if (name != "new") return Called::kNone;
    out->value = std::shared_ptr<host::HostObject>(std::make_shared<FileObject>());
    return Called::kDone;
  }
};

}  // namespace

void InstallFiles(Interpreter& interpreter) {
  interpreter.AddBuiltin("setpref", SetPref);
  interpreter.AddBuiltin("getpref", GetPref);
  interpreter.AddHostXtra("FileIO", std::shared_ptr<host::HostObject>(std::make_shared<FileIoXtra>()));
}

}  // namespace kelvora::player
