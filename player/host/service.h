// What every service of the host is: one object for the run whose
// references are counted, or an object made for one xtra that lives
// until its last reference goes.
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

namespace kelvora::host::services {

// The references to a service the host handed out and got back.
class ServiceReferences {
 public:
  int refs() const { return refs_; }

 protected:
  ServiceReferences(Host& host, const char* name) : host_(host), name_(name) {}
  MoaUlong Add() { return MoaUlong(++refs_); }
  MoaUlong Drop() {
    if (refs_ == 0) {
      host_.Problem(std::string(name_) + " released more often than it was handed out");
      return 0;
    }
    return MoaUlong(--refs_);
  }
  Host& host_;

 private:
  const char* name_;
  int refs_ = 0;
};

// A service of the host: one object for the whole run, whose references
// are counted (a release too many is reported, not fatal).
template <class Interface>
class Service : public Interface, public ServiceReferences {
 public:
  Service(Host& host, const char* name) : ServiceReferences(host, name) {}
  virtual ~Service() = default;

  MoaError QueryInterface(const MoaInterfaceID* iid, void** out) override { return host_.HandOut(*iid, out); }
  MoaUlong AddRef() override { return Add(); }
  MoaUlong Release() override { return Drop(); }
};

// An object the host makes for one xtra (a cast reference, a registry
// cache): it lives until its last reference is released, and offers no
// other interface.
template <class Interface>
class Released : public Interface {
 public:
  MoaError QueryInterface(const MoaInterfaceID*, void** out) override {
    *out = nullptr;
    return kMoaErr_BadInterface;
  }
  MoaUlong AddRef() override { return MoaUlong(++refs_); }
  MoaUlong Release() override {
    const int left = --refs_;
    if (left == 0) delete this;
    return MoaUlong(left);
  }

 protected:
  virtual ~Released() = default;

 private:
  int refs_ = 1;
};

}  // namespace kelvora::host::services
