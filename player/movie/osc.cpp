#include "player/movie/osc.h"

#include <lo/lo.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace kelvora::player {

namespace {

using host::Value;

// The peers messages went to, kept open for the movie's run, and those
// whose last message could not be sent.
struct Peers {
  std::map<std::pair<std::string, int32_t>, lo_address> open;
  std::set<std::pair<std::string, int32_t>> failing;
  ~Peers() {
    for (auto& [key, address] : open) lo_address_free(address);
  }
  lo_address Get(const std::string& host, int32_t port) {
    auto it = open.find({host, port});
    if (it != open.end()) return it->second;
    lo_address a = lo_address_new(host.c_str(), std::to_string(port).c_str());
    if (a) open[{host, port}] = a;
    return a;
  }
};

// Lists nest at most this deep in one message.
constexpr int kDeepestArgument = 100;

bool AddArgument(lo_message m, const Value& v, lingo::Interpreter& in, int depth, std::string* why) {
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
    lo_address peer = peers->Get(host, port);
    if (peer == nullptr) in.Fail(at, "oscSend: out of memory");
    std::unique_ptr<void, void (*)(lo_message)> message(lo_message_new(), lo_message_free);
    if (!message) in.Fail(at, "oscSend: out of memory");
    std::string why = "a value cannot be sent";
    for (size_t i = 3; i < a.size(); ++i)
      if (!AddArgument(lo_message(message.get()), a[i], in, 0, &why)) in.Fail(at, "oscSend: " + why);
    // Sending is fire and forget: a peer that cannot be reached (a name
    // that does not resolve, a network that is down) is said once on
    // stderr, and again when it can be reached, and the movie goes on.
    const bool sent = lo_send_message(peer, address.c_str(), lo_message(message.get())) >= 0;
    ++(sent ? gSent : gFailed);
    const std::string destination = host + ":" + std::to_string(port);
    if (!sent && peers->failing.insert({host, port}).second)
      std::fprintf(stderr, "kelvora: oscSend to %s failed (%s); its messages are dropped until it can be reached\n",
                   destination.c_str(), lo_address_errstr(peer));
    if (sent && peers->failing.erase({host, port}))
      std::fprintf(stderr, "kelvora: oscSend to %s works again\n", destination.c_str());
    return Value{};
  });
}

}  // namespace kelvora::player
