// Handles, user data, file specifications, the save-file dialog and the
// movie files recordings write.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/capture/core/capture_state.h"
#include "platform/gdi/replacing_file.h"

namespace kelvora::capture {

namespace {

struct HandleBlock {
  char* master;  // first: a Handle points here
  Size size;
};
HandleBlock* BlockOf(Handle h) { return reinterpret_cast<HandleBlock*>(h); }

void SetPath(FSSpec* spec, const std::string& path) {
  const size_t n = std::min<size_t>(path.size(), 255);
  spec->vRefNum = 0;
  spec->parID = 0;
  spec->name[0] = uint8_t(n);
  std::memcpy(spec->name + 1, path.data(), n);
}

std::string TextOf(const unsigned char* pascal) {
  return pascal ? std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]) : std::string();
}

// What stands at a path a recording would replace: nothing, or a regular
// file. Anything else (a folder, a link, a device, a pipe) is never
// replaced.
bool ReplaceableByMovie(const std::string& path, std::string* why) { return gdi::ReplacingFile::Replaceable(path, why); }

}  // namespace

std::string PathOf(const FSSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

void SetSaveFileDialogHandler(std::function<bool(const std::string&, const std::string&, std::string*)> handler) {
  State().host.saveFileDialog = std::move(handler);
}

}  // namespace kelvora::capture

using namespace kelvora::capture;

Handle NewHandle(Size size) {
  if (size < 0) return nullptr;
  auto* block = new (std::nothrow) HandleBlock{static_cast<char*>(std::calloc(size_t(size) + 1, 1)), size};
  if (block == nullptr || block->master == nullptr) {
    if (block) delete block;
    return nullptr;
  }
  return &block->master;
}

void DisposeHandle(Handle h) {
  if (h == nullptr) return;
  std::free(BlockOf(h)->master);
  delete BlockOf(h);
}

Size GetHandleSize(Handle h) { return h ? BlockOf(h)->size : 0; }

OSErr SetHandleSize(Handle h, Size size) {
  if (h == nullptr || size < 0) return paramErr;
  char* grown = static_cast<char*>(std::realloc(*h, size_t(size) + 1));
  if (grown == nullptr) return memFullErr;
  *h = grown;
  BlockOf(h)->size = size;
  return noErr;
}

void DisposeUserData(UserData data) { delete data; }

OSErr PutUserDataIntoHandle(UserData data, Handle h) {
  if (data == nullptr || h == nullptr) return paramErr;
  const OSErr err = SetHandleSize(h, Size(data->bytes.size()));
  if (err != noErr) return err;
  std::memcpy(*h, data->bytes.data(), data->bytes.size());
  return noErr;
}

OSErr NewUserDataFromHandle(Handle h, UserData* data) {
  *data = nullptr;
  if (h == nullptr) return paramErr;
  *data = new (std::nothrow) UserDataRecord{std::vector<uint8_t>(*h, *h + GetHandleSize(h))};
  return *data ? noErr : memFullErr;
}

OSErr FSMakeFSSpec(int16_t, int32_t, const unsigned char* name, FSSpec* spec) {
  const std::string path = TextOf(name);
  SetPath(spec, path);
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? noErr : fnfErr;
}

void StandardPutFile(const unsigned char* prompt, const unsigned char* defaultName, StandardFileReply* reply) {
  std::string path;
  const auto& ask = State().host.saveFileDialog;
  NoteDialog("Save file");
  reply->sfGood = ask && ask(TextOf(prompt), TextOf(defaultName), &path) && !path.empty();
  NoteDialog("");
  SetPath(&reply->sfFile, reply->sfGood ? path : std::string());
}

// The file is made when the recording starts, beside the one it replaces
// and renamed over it then: here the path is only checked, and whatever
// stands there now stays until a new recording has started.
OSErr CreateMovieFile(const FSSpec* spec, OSType, int16_t, long, int16_t* resRefNum, void** movie) {
  if (resRefNum) *resRefNum = 0;
  if (movie) *movie = nullptr;
  const std::string path = PathOf(*spec);
  std::string why;
  if (!ReplaceableByMovie(path, &why)) {
    ReportProblem("cannot record to " + path + ": " + why + "; nothing was changed");
    return dupFNErr;
  }
  if (CallFails()) {
    ReportProblem("cannot record to " + path + ": the disk is full");
    return dskFulErr;
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
    ReportProblem("cannot record to " + path + ": " + std::strerror(errno));
    return dskFulErr;
  }
  return noErr;
}

// Deleting the file a recording replaces waits for the new one to start,
// so a recording that cannot start loses nothing.
OSErr DeleteMovieFile(const FSSpec* spec) {
  std::string why;
  return ReplaceableByMovie(PathOf(*spec), &why) ? noErr : dupFNErr;  // said by CreateMovieFile, which refuses it too
}

void FlushEvents(int16_t, int16_t) {}
