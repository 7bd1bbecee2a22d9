#include "player/movie/osc.h"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace kelvora::player {

namespace {

using host::Value;

using Clock = std::chrono::steady_clock;

// Host names are looked up on a thread of their own, so a resolver that
// does not answer never holds the frame loop up: until a name has an
// address its messages are dropped. A name is waited for a moment when
// first asked (names in /etc/hosts, a resolver that answers at once); one
// that did not resolve is tried again every few seconds, and one that did
// is looked up again now and then while its last address stays in use.
class NameLookups {
 public:
  NameLookups() : state_(std::make_shared<State>()) {
    // The thread may be inside a lookup that takes its time when the movie
    // ends: it is left to finish by itself, holding the state it needs.
    std::thread([state = state_] { Run(*state); }).detach();
  }
  ~NameLookups() {
    const std::lock_guard<std::mutex> hold(state_->lock);
    state_->stop = true;
    state_->due.notify_all();
  }
  // The name's address as numeric text, where known; else nothing, with
  // why in *why.
  std::optional<std::string> Address(const std::string& name, std::string* why) {
    std::unique_lock<std::mutex> hold(state_->lock);
    const auto made = state_->names.try_emplace(name);
    const auto it = made.first;
    if (made.second) {
      state_->due.notify_all();
      state_->answered.wait_for(hold, std::chrono::milliseconds(50), [&] { return it->second.tried; });
    }
    if (!it->second.address) *why = it->second.tried ? it->second.error : "looking up " + name + ": no answer yet";
    return it->second.address;
  }

 private:
  static constexpr auto kRetry = std::chrono::seconds(5), kRefresh = std::chrono::seconds(60);
  struct Name {
    std::optional<std::string> address;
    std::string error;
    bool tried = false, busy = false;
    Clock::time_point next{};  // when to look it up (again)
  };
  struct State {
    std::mutex lock;
    std::condition_variable due, answered;
    std::map<std::string, Name> names;
    bool stop = false;
  };

  static void Run(State& state) {
    std::unique_lock<std::mutex> hold(state.lock);
    while (!state.stop) {
      auto now = Clock::now();
      auto soonest = Clock::time_point::max();
      std::string name;
      for (auto& [n, entry] : state.names) {
        if (entry.busy) continue;
        if (entry.next <= now) {
          name = n;
          break;
        }
        soonest = std::min(soonest, entry.next);
      }
      if (name.empty()) {
        if (soonest == Clock::time_point::max()) state.due.wait(hold);
        else state.due.wait_until(hold, soonest);
        continue;
      }
      state.names[name].busy = true;
      hold.unlock();
      std::string address, error;
      Resolve(name, &address, &error);
      hold.lock();
      Name& entry = state.names[name];
      entry.busy = false;
      entry.tried = true;
      if (!address.empty()) {
        entry.address = address;
        entry.next = Clock::now() + kRefresh;
      } else {
        if (!entry.address) entry.error = "looking up " + name + ": " + error;
        entry.next = Clock::now() + kRetry;
      }
      state.answered.notify_all();
    }
  }

  static void Resolve(const std::string& name, std::string* address, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int e = getaddrinfo(name.c_str(), nullptr, &hints, &found); e != 0 || found == nullptr) {
      *error = e != 0 ? gai_strerror(e) : "no address";
      return;
    }
    // Debian's liblo sends over IPv4 alone: a name with both kinds of
    // address (localhost, on most machines) is sent to its IPv4 one.
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a; a = a->ai_next)
      if (a->ai_family == AF_INET) {
        chosen = a;
        break;
      }
    char text[NI_MAXHOST];
    if (getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      *address = text;
    else
      *error = "no address";
    freeaddrinfo(found);
  }

  std::shared_ptr<State> state_;
};

bool Numeric(const std::string& host) {
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The peers messages went to, kept open for the movie's run (by address,
// a name's as it is now), and those whose last message could not be sent.
struct Peers {
  NameLookups lookups;
  std::map<std::pair<std::string, int32_t>, lo_address> open;
  std::set<std::pair<std::string, int32_t>> failing;
  ~Peers() {
    for (auto& [key, address] : open) lo_address_free(address);
  }
  // Null with why when the host has no address yet.
  lo_address Get(const std::string& host, int32_t port, std::string* why) {
    std::string address = host;
    if (!Numeric(host)) {
      const std::optional<std::string> found = lookups.Address(host, why);
      if (!found) return nullptr;
      address = *found;
    }
    auto it = open.find({address, port});
    if (it != open.end()) return it->second;
    lo_address a = lo_address_new(address.c_str(), std::to_string(port).c_str());
    if (a) open[{address, port}] = a;
    else *why = "out of memory";
    return a;
  }
};

// Lists nest at most this deep in one message.
constexpr int kDeepestArgument = 100;

// Flattens v into m: [1, [2, 3]] adds 1, 2, 3 with no sign of the nesting. On false, m may be
// partly filled, and why keeps the caller's text if liblo refused the value.
bool AddArgument(lo_message m, const Value& v, lingo::Interpreter& in, int depth, std::string* why) {
  // Also stops a list that contains itself from recursing without end. Top-level values have depth
  // 0, so one inside 100 lists still passes.
  if (depth > kDeepestArgument) {
    *why = "its lists nest too deeply";
    return false;
  }
  if (auto* i = host::AsInteger(v)) return lo_message_add_int32(m, *i) == 0;
  if (auto* f = host::AsFloat(v)) return lo_message_add_float(m, float(*f)) == 0;
  if (auto* s = host::AsString(v)) return lo_message_add_string(m, s->c_str()) == 0;
  if (host::IsVoid(v)) return lo_message_add_nil(m) == 0;
  if (std::holds_alternative<host::Symbol>(v)) return lo_message_add_string(m, in.Text(v).c_str()) == 0;
  if (auto* p = std::get_if<host::PointValue>(&v)) return lo_message_add_int32(m, p->x) == 0 && lo_message_add_int32(m, p->y) == 0;
  if (auto* r = std::get_if<host::RectValue>(&v))
    return lo_message_add_int32(m, r->left) == 0 && lo_message_add_int32(m, r->top) == 0 &&
           lo_message_add_int32(m, r->right) == 0 && lo_message_add_int32(m, r->bottom) == 0;
  if (auto* l = host::AsList(v)) {
    for (const Value& item : l->items)
      if (!AddArgument(m, item, in, depth + 1, why)) return false;
    return true;
  }
  // Only the values go out: [#x: 5, #y: 6] sends 5, 6.
  if (auto* pl = host::AsPropList(v)) {
    for (const auto& [property, value] : pl->items)
      if (!AddArgument(m, value, in, depth + 1, why)) return false;
    return true;
  }
  *why = "an object cannot be sent";
  return false;
}

std::atomic<uint64_t> gSent{0}, gFailed{0};

}  // namespace

OscCounts GetOscCounts() { return {gSent.load(), gFailed.load()}; }

void InstallOsc(lingo::Interpreter& interpreter) {
  auto peers = std::make_shared<Peers>();
  interpreter.AddBuiltin("oscSend", [peers](lingo::Interpreter& in, std::vector<Value>& a, const lingo::Where& at) {
    if (a.size() < 3) in.Fail(at, "oscSend needs a host, a port and an address, then the values");
    const std::string host = in.Text(a[0]), address = in.Text(a[2]);
    const int32_t port = in.IntegerArg(a[1], at);
    if (port < 1 || port > 65535) in.Fail(at, "oscSend: the port must be 1 to 65535, not " + std::to_string(port));
    if (address.empty() || address[0] != '/') in.Fail(at, "oscSend: an OSC address starts with /, as in \"/blob\"");
    std::string unreachable;
    lo_address peer = peers->Get(host, port, &unreachable);
    std::unique_ptr<void, void (*)(lo_message)> message(lo_message_new(), lo_message_free);
    if (!message) in.Fail(at, "oscSend: out of memory");
    std::string why = "a value cannot be sent";
    for (size_t i = 3; i < a.size(); ++i)
      if (!AddArgument(lo_message(message.get()), a[i], in, 0, &why)) in.Fail(at, "oscSend: " + why);
    // Sending is fire and forget: a peer that cannot be reached (a name
    // that does not resolve, a network that is down) is said once on
    // stderr, and again when it can be reached, and the movie goes on.
    const bool sent = peer && lo_send_message(peer, address.c_str(), lo_message(message.get())) >= 0;
    ++(sent ? gSent : gFailed);
    const std::string destination = host + ":" + std::to_string(port);
    if (!sent && peers->failing.insert({host, port}).second)
      std::fprintf(stderr, "kelvora: oscSend to %s failed (%s); its messages are dropped until it can be reached\n",
                   destination.c_str(), peer ? lo_address_errstr(peer) : unreachable.c_str());
    if (sent && peers->failing.erase({host, port}))
      std::fprintf(stderr, "kelvora: oscSend to %s works again\n", destination.c_str());
    return Value{};
  });
}

}  // namespace kelvora::player
