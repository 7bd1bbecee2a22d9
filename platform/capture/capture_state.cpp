// The platform's one state, its problem reports and its faults: the unit
// every other of the platform may call, which calls none of them.
#include "platform/capture/capture_state.h"

#include <cstdio>

namespace kelvora::capture {

// Holds the process's capture state in a single object and answers the small questions other units
// ask of it. The first State() call makes the object, so no caller depends on static construction
// order. Problem reports go to the handler stored there, and the fault calls share its fault
// table.
CaptureState& State() {
  static CaptureState state;
  return state;
}

void ReportProblem(const std::string& message) {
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
// Counts down to one failure: after FailCallAt(3) two calls return false, the third returns true
// and sets failureInjected, and later ones return false because a countdown of 0 means off.
bool CallFails() {
  FaultTable& f = State().faults;
  if (f.failCountdown <= 0 || --f.failCountdown != 0) return false;
  f.failureInjected = true;
  return true;
}
bool FailureInjected() { return State().faults.failureInjected; }

void SetProblemHandler(void (*handler)(const std::string&)) { State().host.problemHandler = handler; }
void ReportCaptureProblem(const std::string& message) { ReportProblem(message); }

}  // namespace kelvora::capture
