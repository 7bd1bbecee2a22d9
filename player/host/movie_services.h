// The host's movie services: the stage's graphics context, the cast and
// its members, the movie, the player and Director's utilities.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "player/host/host.h"
#include "player/host/service.h"

namespace kelvora::host::services {

// Tells an xtra which native window is the stage, read from the movie at each call, so a window
// set later is seen.
class GraphicsContextService final : public Service<IMoaMmGC> {
 public:
  using Service::Service;
  MoaError GetNativeGCInfo(MoaMmNativeGCInfo* out) override {
    out->type = 1;
    out->windowHandle = host_.movie().stageWindow;
    return kMoaErr_NoErr;
  }
};

// A member or cast reference handed to an xtra; it lives until released.
class CastMemberReference final : public Released<IMoaDrCastMem> {
 public:
  // Keeps the slot's number rather than a pointer, because the library holds its members in a
  // vector that may move them as it grows. Each call looks the member up again.
  CastMemberReference(Host& host, MoaLong number) : host_(host), number_(number) { ++host_.liveCastInterfaces(); }

  // Hands out a copy of the DIB in a new block, so the xtra never holds the member's own image. An
  // unused slot, a member without an image and a request for another format all get the same
  // error.
  MoaError GetMedia(MoaDrMediaInfo* info) override {
    CastMember* member = host_.movie().cast.Member(number_);
    if (member == nullptr || !IsImageRequest(*info)) return kMoaDrErr_MediaNotAvailable;
    if (member->dib == nullptr) return kMoaDrErr_MediaNotAvailable;
    const size_t size = GlobalSize(member->dib);
    HGLOBAL copy = GlobalAlloc(GMEM_FIXED, size);
    if (copy == nullptr) return kMoaErr_OutOfMem;
    std::memcpy(GlobalLock(copy), GlobalLock(member->dib), size);
    info->mediaData = copy;
    return kMoaErr_NoErr;
  }
  MoaError AttachMedia(MoaDrMediaInfo* info) override {
    CastMember* member = host_.movie().cast.Slot(number_);
    if (member == nullptr || !IsImageRequest(*info) || info->mediaData == nullptr) return kMoaDrErr_MediaNotAvailable;
    // From here the library owns the block. On the error return above it stays with the caller.
    host_.movie().cast.Replace(*member, info->mediaData);
    return kMoaErr_NoErr;
  }

 private:
  // Private, so a reference cannot be made on the stack or deleted through this type; the count
  // falls only when the object goes.
  ~CastMemberReference() override { --host_.liveCastInterfaces(); }
  bool IsImageRequest(const MoaDrMediaInfo& info) const {
    return host_.symbols().Same(info.labelSymbol, "Image") && host_.symbols().Same(info.formatSymbol, "winDIB");
  }
  Host& host_;
  MoaLong number_;
};

class CastReference final : public Released<IMoaDrCast> {
 public:
  explicit CastReference(Host& host) : host_(host) { ++host_.liveCastInterfaces(); }
  MoaError GetCastMem(MoaLong number, IMoaDrCastMem** out) override {
    *out = nullptr;
    // Only the range is checked. An empty slot still gets a reference, through which AttachMedia
    // can fill it.
    if (number < 1 || number > CastLibrary::kSlots) return kMoaErr_NotFound;
    *out = new CastMemberReference(host_, number);
    return kMoaErr_NoErr;
  }

 private:
  ~CastReference() override { --host_.liveCastInterfaces(); }
  Host& host_;
};

class MovieService final : public Service<IMoaDrMovie> {
 public:
  MovieService(Host& host, const char* name, GraphicsContextService& gc) : Service(host, name), gc_(gc) {}

  MoaError GetStageWindowGC(IMoaMmGC** out) override {
    // The reference is taken on the caller's behalf, who has to release it.
    gc_.AddRef();
    *out = &gc_;
    return kMoaErr_NoErr;
  }
  // Offers the call to the movie's script first, so a handler of its own named alert or quit
  // replaces the built-in one. Only when the script has none do those two names work here, and any
  // other name is not found.
  MoaError CallHandler(MoaMmSymbol name, MoaLong nargs, MoaMmValue* args, MoaMmValue* result) override {
    Movie& movie = host_.movie();
    const std::string& handler = host_.symbols().Name(name);
    std::vector<Value> values;
    // A null args counts as no arguments, whatever nargs says.
    for (MoaLong i = 0; args != nullptr && i < nargs; ++i) values.push_back(host_.values().Get(args[i]));
    Value answer;
    if (movie.scriptHandler && movie.scriptHandler(handler, values, &answer)) {
      if (result) *result = host_.values().Make(std::move(answer));
      return kMoaErr_NoErr;
    }
    if (host_.symbols().Same(name, "alert")) {
      std::string message;
      // A string is shown as it is, without the formatting that other values get; no argument
      // gives an empty message.
      if (!values.empty()) message = AsString(values[0]) ? *AsString(values[0]) : host_.Format(values[0]);
      // Dropping the oldest first keeps the list at kAlertsKept: with 100 held, one goes and the
      // new one makes 100 again.
      if (movie.alerts.size() >= Movie::kAlertsKept) movie.alerts.erase(movie.alerts.begin());
      movie.alerts.push_back(message);
      if (movie.onAlert)
        movie.onAlert(message);
      else
        std::fprintf(stderr, "alert: %s\n", message.c_str());
      return kMoaErr_NoErr;
    }
    if (host_.symbols().Same(name, "quit")) {
      // Both flags are set before onQuit runs, so the callback can already see them.
      movie.quitRequested = true;
      movie.quitByXtra = true;
      if (movie.onQuit) movie.onQuit();
      return kMoaErr_NoErr;
    }
    return kMoaErr_NotFound;
  }
  MoaError GetNthCast(MoaLong n, IMoaDrCast** out) override {
    *out = nullptr;
    if (n != 1) return kMoaErr_NotFound;  // the player has one cast library
    *out = new CastReference(host_);
    return kMoaErr_NoErr;
  }

 private:
  // Host::Services declares the graphics context before the movie, so it is built earlier and
  // destroyed later than this reference.
  GraphicsContextService& gc_;
};

class PlayerService final : public Service<IMoaDrPlayer> {
 public:
  PlayerService(Host& host, const char* name, MovieService& movie) : Service(host, name), movie_(movie) {}
  MoaError GetActiveMovie(IMoaDrMovie** out) override {
    // As with the graphics context, the caller receives a counted reference to the one shared
    // movie service.
    movie_.AddRef();
    *out = &movie_;
    return kMoaErr_NoErr;
  }

 private:
  MovieService& movie_;
};

class DrUtilsService final : public Service<IMoaDrUtils> {
 public:
  using Service::Service;
  // Only fills in the record: mediaData is stored as the pointer given, and ownership moves later,
  // if the record goes to AttachMedia.
  MoaError NewMediaInfo(MoaMmSymbol label, MoaMmSymbol format, void* mediaData, MoaLong options, void* aux,
                        MoaDrMediaInfo* out) override {
    *out = MoaDrMediaInfo{label, format, mediaData, options, aux, nullptr, 0};
    return kMoaErr_NoErr;
  }
};

}  // namespace kelvora::host::services
