// Tests of the xtra through the real host: the built Kelvora.x32 is loaded
// with dlopen, registered and called as the player does it. Every test
// ends with the value store balanced: no value leaked, none released twice.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player/host/host.h"
#include "player/host/xtras.h"

namespace kelvora::testing {

using host::Value;

inline Value Int(int32_t i) { return Value{i}; }
inline Value Pt(int32_t x, int32_t y) { return Value{host::PointValue{x, y}}; }
inline Value Rc(int32_t l, int32_t t, int32_t r, int32_t b) { return Value{host::RectValue{l, t, r, b}}; }
inline Value Str(const std::string& s) { return host::MakeString(s); }
inline Value L(std::vector<Value> items = {}) { return host::MakeList(std::move(items)); }

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xtra = host::XtraLibrary::Open(host, KELVORA_XTRA_PATH, &why);
    ASSERT_TRUE(xtra) << why;
  }
  void TearDown() override {
    objects.clear();
    EXPECT_EQ(host.values().LiveValues(), 0u) << "values leaked";
    EXPECT_TRUE(host.values().Problems().empty()) << "values released twice or used after release";
  }

  host::XtraInstance& NewObject() {
    std::string why;
    auto object = xtra->NewInstance(&why);
    EXPECT_TRUE(object) << why;
    objects.push_back(object);
    return *object;
  }
  // Calls a method by Lingo name and returns what Lingo would see.
  Value Call(host::XtraInstance& object, const std::string& method, const std::vector<Value>& args = {}) {
    Value result;
    MoaError err = -1;
    EXPECT_TRUE(object.Call(method, args, &result, &err)) << "no method " << method;
    EXPECT_EQ(err, kMoaErr_NoErr) << method;
    return result;
  }
  std::string Put(const Value& v) { return host.Format(v); }

  host::Host host;  // declared first: it outlives the library and objects
  std::shared_ptr<host::XtraLibrary> xtra;
  std::vector<std::shared_ptr<host::XtraInstance>> objects;
};

}  // namespace kelvora::testing
