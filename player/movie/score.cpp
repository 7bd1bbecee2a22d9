/*
 * Gives scripts handles on cast members and sprite channels. The two built-ins check the number
 * and wrap it in a host object; each later property read or assignment goes through that object to
 * the cast or to the shared Playback. A handle holds a number and no state of its own, so two
 * handles on channel 3 see each other's changes. Property names are compared in lower case, and an
 * assignment answers done, refused with a reason, or none for a name it does not handle.
 */
#include "player/movie/score.h"

#include <memory>
#include <string>

#include "platform/gdi/dib.h"

namespace kelvora::player {

namespace {

using host::Value;
using Assigned = host::HostObject::Assigned;

struct MemberObject final : host::HostObject {
  MemberObject(host::Host& h, Playback& p, int32_t n) : host(h), playback(p), number(n) {}
  std::string Describe() const override { return "(member " + std::to_string(number) + " of castLib 1)"; }
  bool Property(const std::string& name, host::Answer* out) override {
    // May be null: a handle can be made for a number with no member in the cast. The number is
    // still answered then, the name is empty and the size is 0 by 0.
    host::CastMember* m = host.movie().cast.Member(number);
    if (name == "number") return host::Give(out, number);
    if (name == "image" && playback.memberImage) return host::Give(out, playback.memberImage(number));
    if (name == "name") return host::Give(out, host::MakeString(m ? m->name : ""));
    if (name == "width" || name == "height") {
      int32_t w = 0, h = 0;
      if (m && m->dib) {
        DibView view;
        if (ReadDib(GlobalLock(m->dib), GlobalSize(m->dib), &view, nullptr)) {
          w = view.width;
          h = view.height;
        }
      }
      return host::Give(out, name == "width" ? w : h);
    }
    return false;
  }
  Assigned SetProperty(const std::string& name, const host::Answer& to, std::string* why) override {
    if (name != "image" || !playback.setMemberImage) return Assigned::kNone;
    return playback.setMemberImage(number, to.value, why) ? Assigned::kDone : Assigned::kRefused;
  }
  host::Host& host;
  Playback& playback;
  int32_t number;
};

struct SpriteObject final : host::HostObject {
  SpriteObject(host::Host& h, Playback& p, int32_t n) : host(h), playback(p), number(n) {}
  std::string Describe() const override { return "(sprite " + std::to_string(number) + ")"; }
  bool Property(const std::string& name, host::Answer* out) override {
    // Indexing the map creates the channel with its defaults when it is missing, so even reading a
    // property of an untouched sprite adds an entry.
    const Sprite& sp = playback.sprites[number];
    if (name == "member") return host::Give(out, sp.member);
    if (name == "rect") return host::Give(out, sp.rect);
    if (name == "visible") return host::Give(out, int32_t(sp.visible));
    if (name == "loch") return host::Give(out, sp.rect.left);
    if (name == "locv") return host::Give(out, sp.rect.top);
    // The difference is taken in 64 bits and then brought back to 32, since the edges may lie at
    // opposite ends of the int32_t range.
    if (name == "width") return host::Give(out, host::Wrap32(int64_t(sp.rect.right) - sp.rect.left));
    if (name == "height") return host::Give(out, host::Wrap32(int64_t(sp.rect.bottom) - sp.rect.top));
    return false;
  }
  Assigned SetProperty(const std::string& name, const host::Answer& to, std::string* why) override {
    Sprite& sp = playback.sprites[number];
    const Value& v = to.value;
    auto integer = [&](int32_t* n) {
      if (host::ToInteger(v, n)) return true;
      *why = "expected an integer, not " + host.Format(v);
      return false;
    };
    if (name == "member") {
      // A member handle is taken by its number; other values must convert to an integer. Both
      // forms leave a plain number in the channel.
      if (auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&v))
        if (auto* member = dynamic_cast<MemberObject*>(held->get())) {
          sp.member = member->number;
          return Assigned::kDone;
        }
      return integer(&sp.member) ? Assigned::kDone : Assigned::kRefused;
    }
    if (name == "rect") {
      auto* r = std::get_if<host::RectValue>(&v);
      if (!r) {
        *why = "a sprite's rect must be a rect";
        return Assigned::kRefused;
      }
      sp.rect = *r;
      return Assigned::kDone;
    }
    if (name == "visible") {
      sp.visible = host::IsTrue(v);
      return Assigned::kDone;
    }
    if (name == "loch" || name == "locv") {
      int32_t n;
      if (!integer(&n)) return Assigned::kRefused;
      // The size is read before an edge moves, so setting a position shifts the sprite without
      // resizing it: left 10 and right 110 with loch set to 50 become 50 and 150.
      const int32_t w = sp.rect.right - sp.rect.left, h = sp.rect.bottom - sp.rect.top;
      if (name == "loch") {
        sp.rect.left = n;
        sp.rect.right = n + w;
      } else {
        sp.rect.top = n;
        sp.rect.bottom = n + h;
      }
      return Assigned::kDone;
    }
    return Assigned::kNone;
  }
  host::Host& host;
  Playback& playback;
  int32_t number;
};

}  // namespace

void InstallScore(lingo::Interpreter& interpreter, host::Host& host, Playback& playback) {
  // The built-ins keep references to host and playback, and so do the handles they make: both must
  // outlive the interpreter and any handle a script still holds.
  interpreter.AddBuiltin("member", [&host, &playback](lingo::Interpreter& in, std::vector<Value>& a,
                                                       const lingo::Where& at) {
    // Fail has to leave the function, as the next line reads a[0].
    if (a.empty()) in.Fail(at, "member needs 1 argument");
    const int32_t n = in.IntegerArg(a[0], at);
    if (n < 1) in.Fail(at, "member numbers start at 1");
    return Value(std::shared_ptr<host::HostObject>(std::make_shared<MemberObject>(host, playback, n)));
  });
  interpreter.AddBuiltin("sprite", [&host, &playback](lingo::Interpreter& in, std::vector<Value>& a,
                                                       const lingo::Where& at) {
    if (a.empty()) in.Fail(at, "sprite needs 1 argument");
    const int32_t n = in.IntegerArg(a[0], at);
    // The upper bound also limits how many channels scripts can add to the sprite map.
    if (n < 1 || n > 1000) in.Fail(at, "sprite channels are 1 to 1000");
    return Value(std::shared_ptr<host::HostObject>(std::make_shared<SpriteObject>(host, playback, n)));
  });
}

}  // namespace kelvora::player
