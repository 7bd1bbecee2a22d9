// The platform's one state, its problem reports and its faults: the unit
// every other of the platform may call, which calls none of them.
#include "platform/capture/core/capture_state.h"

#include <cstdio>
#include <mutex>
#include <optional>

namespace kelvora::capture {

namespace {

struct HealthRecord {
  std::mutex lock;
  VideoHealth health;
  // The last new picture, or when the source now grabbed from was first
  // asked for one (silence counts from there until it delivers).
  std::optional<std::chrono::steady_clock::time_point> lastPicture, sourceSince;
};
HealthRecord& Health() {
  static HealthRecord record;
  return record;
}

}  // namespace

void UpdateHealth(const std::function<void(VideoHealth&)>& change) {
  HealthRecord& r = Health();
  const std::lock_guard<std::mutex> hold(r.lock);
  change(r.health);
}

void NoteNewPicture() {
  HealthRecord& r = Health();
  const std::lock_guard<std::mutex> hold(r.lock);
  ++r.health.frames;
  r.health.failing = false;
  r.lastPicture = std::chrono::steady_clock::now();
}

void NoteGrab(const std::string& source, double seconds, bool failed) {
  HealthRecord& r = Health();
  const std::lock_guard<std::mutex> hold(r.lock);
  ++r.health.grabs;
  r.health.grabSeconds += seconds;
  if (source != r.health.source || !r.sourceSince) {
    r.health.source = source;
    r.sourceSince = std::chrono::steady_clock::now();
    r.lastPicture.reset();
  }
  if (failed) r.health.failing = true;
}

void NoteDialog(const std::string& title) {
  UpdateHealth([&](VideoHealth& h) { h.dialog = title; });
}

VideoHealth GetVideoHealth() {
  HealthRecord& r = Health();
  const std::lock_guard<std::mutex> hold(r.lock);
  VideoHealth h = r.health;
  h.secondsSinceFrame = r.lastPicture ? SecondsSince(*r.lastPicture) : r.sourceSince ? SecondsSince(*r.sourceSince) : -1;
  return h;
}

CaptureState& State() {
  static CaptureState state;
  return state;
}

void ReportProblem(const std::string& message) {
  UpdateHealth([&](VideoHealth& h) { h.problem = message; });
  if (State().host.problemHandler)
    State().host.problemHandler(message);
  else
    std::fprintf(stderr, "kelvora: %s\n", message.c_str());
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Faulty(Fault f) {
  const auto& on = State().faults.on;
  auto it = on.find(f);
  return it != on.end() && it->second;
}

void SetFault(Fault fault, bool on) { State().faults.on[fault] = on; }
void ClearFaults() {
  State().faults.on.clear();
  State().faults.failCountdown = 0;
}
void FailCallAt(int n) {
  State().faults.failCountdown = n;
  State().faults.failureInjected = false;
}
bool CallFails() {
  FaultTable& f = State().faults;
  if (f.failCountdown <= 0 || --f.failCountdown != 0) return false;
  f.failureInjected = true;
  return true;
}
bool FailureInjected() { return State().faults.failureInjected; }

void SetProblemHandler(void (*handler)(const std::string&)) { State().host.problemHandler = handler; }
void ReportCaptureProblem(const std::string& message) { ReportProblem(message); }
void CountDamagedFrames(uint32_t count) {
  UpdateHealth([&](VideoHealth& h) { h.damagedFrames += count; });
}

// The open instances' own rule, beside their table: a channel's pending
// digitizer is opened and checked by its first use.
Digitizer* ChannelDigitizer(VideoChannel& channel) {
  InstanceTable& instances = State().instances;
  Digitizer* d = instances.Find<Digitizer>(channel.digitizer);
  if (d == nullptr || !d->pending) return d;
  d->pending = false;
  std::string problem;
  if (d->source && !d->source->Check(&problem)) {
    instances.Erase(channel.digitizer);
    channel.digitizer = 0;
    channel.unavailable = problem;
    return nullptr;
  }
  if (d->source) d->source->Read(&d->controls);
  return d;
}

}  // namespace kelvora::capture
