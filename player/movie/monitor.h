// A read-only window on a running movie over HTTP (libmicrohttpd): a
// status page, the stage as PNG and as an MJPEG stream, Prometheus
// metrics and a health check. The server runs on its own threads; the
// frame loop only counts its frames and, while someone watches, hands over
// a copy of the stage without ever waiting for the server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/host/picture.h"

namespace kelvora::player {

struct MonitorOptions {
  std::string host = "127.0.0.1";
  int port = -1;  // -1: no monitor; 0: a free port, said at start
  std::string tokenFile;  // the secret every request must carry; empty: none
  bool Asked() const { return port >= 0; }
};

// Reads --monitor's [HOST:]PORT: a name, an IPv4 address or [IPv6] before
// the colon, 127.0.0.1 without one.
bool ParseMonitorAddress(const std::string& text, MonitorOptions* options, std::string* why);

class Monitor {
 public:
  // Serves, or null with the reason (a port taken, a host that does not
  // resolve, a token file that cannot be read, a bind beyond this machine
  // without a token). It says on stderr where it serves.
  static std::unique_ptr<Monitor> Start(const MonitorOptions& options, std::string* why);
  ~Monitor();

  // After each frame the loop played: how long it took, the tempo it was
  // played at (0 when stepped), and the movie's own status line.
  void FramePlayed(host::Picture& stage, int64_t frame, double seconds, int tempo, const std::string& status);
  // The movie has stopped: health says so until the player exits.
  void Stopped();

  struct Impl;

 private:
  Monitor() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvora::player
