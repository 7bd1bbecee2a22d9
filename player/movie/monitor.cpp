/*
 * Serves a running movie's health, statistics and latest stage picture over HTTP, with a small
 * status page that polls them. The frame loop hands each frame to FramePlayed, which updates the
 * statistics under statsLock and copies the stage's pixels under pictureLock while a client has
 * lately asked for a picture. Request threads read those two sets of state in Answer; a picture
 * request waits for a fresh copy, and one PNG or JPEG encoding of it is shared by the clients.
 * Meanwhile fd 2 runs through a pipe, so that the last stderr lines can be shown too. The
 * destructor first wakes the waiting requests, then stops the server, then gives stderr back.
 */
#include "player/movie/monitor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/capture/capture_host.h"
#include "player/movie/image_files.h"
#include "player/movie/osc.h"

namespace kelvora::player {

namespace {

using Clock = std::chrono::steady_clock;

// Negative when `to` lies before `from`.
double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// What the player says on stderr, kept: fd 2 becomes a pipe whose reader
// passes every byte on to the real stderr at once and keeps the last
// lines for the status page.
class StderrTail {
 public:
  // Together with the cap on a line's length in Pass, this bounds the memory kept: 50 lines of at
  // most 4096 bytes, about 200 KB.
  static constexpr size_t kLines = 50;

  // On failure everything opened here is closed again and original_ is back at -1, which is also
  // how Stop knows there is nothing to undo.
  bool Start() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    // The real stderr is saved before dup2 replaces fd 2. The new descriptor is 3 or higher, so it
    // can't land in a standard slot that happens to be closed.
    original_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (original_ < 0 || dup2(ends[1], 2) < 0) {
      close(ends[0]);
      close(ends[1]);
      if (original_ >= 0) close(original_);
      original_ = -1;
      return false;
    }
    // fd 2 now holds the write end. This second copy must go, or the reader would never see the
    // end of the pipe when Stop replaces fd 2.
    close(ends[1]);
    reader_ = ends[0];
    thread_ = std::thread([this] { Pass(); });
    return true;
  }
  // Gives fd 2 back; the reader passes on what is left and ends.
  void Stop() {
    // Makes a second call harmless: the destructor calls this again after an explicit Stop, and
    // also after a Start that failed or never ran.
    if (original_ < 0) return;
    // Whatever stdio still buffers has to enter the pipe while fd 2 still leads there.
    std::fflush(stderr);
    // Replacing fd 2 closes the pipe's write end held there. Once no write end is left, read
    // returns the remaining bytes and then 0, which ends Pass.
    dup2(original_, 2);
    // The join comes before the two closes because Pass still reads from reader_ and writes to
    // original_ until it ends.
    if (thread_.joinable()) thread_.join();
    close(reader_);
    close(original_);
    original_ = -1;
  }
  ~StderrTail() { Stop(); }

  // Returns a copy, oldest line first. Text without its newline yet is still in partial_ and not
  // included.
  std::vector<std::string> Lines() {
    const std::lock_guard<std::mutex> hold(lock_);
    return {lines_.begin(), lines_.end()};
  }

 private:
  // Runs on thread_ until the pipe ends. Bytes go to the real stderr before lock_ is taken, so a
  // slow terminal doesn't hold up Lines.
  void Pass() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(reader_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // write may take fewer bytes than offered, so it is repeated from `done`. If the real stderr
      // fails, the rest of this chunk is not passed on, but its lines are still kept below.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(original_, buffer + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
      }
      const std::lock_guard<std::mutex> hold(lock_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          // A line's bytes past 4096 are left out of the kept copy, so output without newlines
          // can't grow it without end.
          if (partial_.size() < 4096) partial_ += buffer[i];
          continue;
        }
        lines_.push_back(partial_);
        partial_.clear();
        if (lines_.size() > kLines) lines_.pop_front();
      }
    }
  }

  // -1 in original_ means that fd 2 is not redirected.
  int original_ = -1, reader_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::deque<std::string> lines_;
  std::string partial_;
};

// The frame time histogram's upper bounds, in seconds.
constexpr std::array<double, 10> kFrameBuckets = {0.001, 0.002, 0.005, 0.01, 0.02, 0.033, 0.05, 0.1, 0.2, 0.5};

// The frames played in each of the last 60 seconds.
class PerSecond {
 public:
  // `second` counts from a start the caller picks and must use for Rate as well; here it is the
  // monitor's `started`. The class has no lock of its own, so callers hold statsLock.
  void Count(int64_t second) {
    Advance(second);
    ++counts_[size_t(second % 60)];
  }
  // Frames a second over the last minute, or over the time since the
  // first frame (`elapsed` seconds) when that is shorter.
  double Rate(int64_t now, double elapsed) {
    if (first_ < 0) return 0;
    // Clears the seconds that passed without a frame, so a stalled movie's rate falls. This
    // changes counts_, so even reading the rate needs the lock.
    Advance(now);
    uint64_t total = 0;
    for (uint64_t c : counts_) total += c;
    // With 250 frames in the 10 s since the first one, this gives 25. After 90 s the divisor stays
    // at 60, as the ring holds no more than that. The lower bound avoids a division by zero right
    // after the first frame.
    return double(total) / std::clamp(elapsed, 0.001, 60.0);
  }

 private:
  // The ring's slot for a second is second % 60, and each slot is emptied before its reuse. Going
  // from second 58 to 61 clears slots 59, 0 and 1. A second that is not later than last_ changes
  // nothing.
  void Advance(int64_t second) {
    if (first_ < 0) first_ = second;
    for (; last_ < second; ++last_) counts_[size_t((last_ + 1) % 60)] = 0;
  }
  std::array<uint64_t, 60> counts_{};
  int64_t first_ = -1, last_ = 0;
};

std::string Escaped(const std::string& text, bool json) {
  std::string out;
  for (unsigned char c : text) {
    if (json) {
      if (c == '"' || c == '\\') out += '\\', out += char(c);
      else if (c < 0x20) {
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", c);
        out += code;
      } else out += char(c);
    } else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += char(c);
  }
  return out;
}

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& given, const std::string& secret) {
  const size_t n = std::max(given.size(), secret.size());
  // Starting from the length comparison matters because the shorter text is read as if padded with
  // zero bytes; without it, a text with trailing zero bytes would equal the one without them.
  unsigned char differ = given.size() != secret.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = i < given.size() ? (unsigned char)given[i] : 0;
    const unsigned char b = i < secret.size() ? (unsigned char)secret[i] : 0;
    differ |= (unsigned char)(a ^ b);
  }
  return differ == 0;
}

bool Loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a);
  }
  return false;
}

// Declared ahead because Answer uses the page and its text stands at the end. A const array needs
// `extern` to be declared without its contents.
extern const char kPage[];

}  // namespace

struct Monitor::Impl {
  MHD_Daemon* daemon = nullptr;
  std::string secret;
  // Zero point for the uptime and for the seconds that perSecond counts.
  const Clock::time_point started = Clock::now();
  StderrTail tail;

  // What the frame loop says, under statsLock.
  std::mutex statsLock;
  uint64_t frames = 0, dropped = 0;
  // One count per bound and a last one for frames slower than the largest bound. The counts are
  // separate here; Metrics adds them up.
  std::array<uint64_t, kFrameBuckets.size() + 1> frameBuckets{};
  double frameSeconds = 0;
  PerSecond perSecond;
  // Empty until the first frame. firstFrame then stays, while lastFrame moves with each frame and
  // tells Healthy how long the movie has been silent.
  std::optional<Clock::time_point> firstFrame, lastFrame;
  int tempo = 0;
  bool stopped = false;
  std::string status;

  // The stage's latest copy, under pictureLock, numbered; its encodings
  // made once for all clients.
  std::mutex pictureLock;
  std::condition_variable pictureCame;
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  uint64_t picture = 0;  // 0: none yet
  int64_t pictureFrame = 0;
  Clock::time_point pictureAt;
  std::vector<unsigned char> png, jpeg;
  // The number of the picture each encoding was made from. Pictures count from 1, so 0 matches
  // none.
  uint64_t pngOf = 0, jpegOf = 0;
  std::mutex encodeLock;

  // Copies are made while someone watches: until this time (steady
  // clock, in milliseconds), at most ten a second.
  std::atomic<int64_t> wantedUntil{0}, copiedAt{0};
  // Raised when a stream is set up and lowered in EndStream, on whichever threads those run, hence
  // atomic.
  std::atomic<int> streams{0};
  std::atomic<bool> closing{false};

  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
  // Two seconds is longer than the one second AwaitPicture waits, so copying goes on for the whole
  // wait, and a client that keeps asking keeps it going.
  void Want() { wantedUntil = NowMs() + 2000; }

  // What a client waits for: a picture taken after `since`, newer than
  // picture number `after` and of a frame after `afterFrame`.
  struct Wanted {
    Clock::time_point since{};
    uint64_t after = 0;
    int64_t afterFrame = -1;
  };
  // Waits (up to a second) for such a picture; false when there is none
  // at all (the latest one will do after the wait).
  bool AwaitPicture(std::unique_lock<std::mutex>& hold, const Wanted& wanted) {
    // Must come before the wait: without a recent wish FramePlayed makes no copies, and no new
    // picture would ever arrive.
    Want();
    // The wait gives up pictureLock while it sleeps, which lets FramePlayed's try_to_lock succeed
    // and bring the picture.
    pictureCame.wait_for(hold, std::chrono::seconds(1), [&] {
      return closing || (picture != 0 && picture > wanted.after && pictureAt >= wanted.since &&
                         pictureFrame > wanted.afterFrame);
    });
    // After a timeout the latest picture counts even if it doesn't meet `wanted`, so callers that
    // need a new one must compare its number themselves, as ReadStream does.
    return picture != 0 && !closing;
  }

  // The latest picture encoded (encoded once, shared); empty without one.
  std::vector<unsigned char> Encoded(bool asJpeg, uint64_t* number, int64_t* frame, const Wanted& wanted) {
    // The pixels are copied out under pictureLock and encoded without it, so the frame loop can
    // hand over further pictures while an encoding runs.
    std::vector<uint32_t> copy;
    int w = 0, h = 0;
    {
      std::unique_lock<std::mutex> hold(pictureLock);
      if (!AwaitPicture(hold, wanted)) return {};
      *number = picture;
      *frame = pictureFrame;
      // `number` and `frame` were set under the same lock, so they belong to the very bytes
      // returned here.
      if (asJpeg ? jpegOf == picture : pngOf == picture) return asJpeg ? jpeg : png;
      copy = pixels;
      w = width, h = height;
    }
    std::vector<unsigned char> bytes;
    // One encoding of each picture serves every client: whoever waited
    // here for another's finds it made.
    const std::lock_guard<std::mutex> encoding(encodeLock);
    {
      // encodeLock is held while pictureLock is taken. Nobody may do it the other way round, which
      // is why the block above gives pictureLock up first.
      const std::lock_guard<std::mutex> hold(pictureLock);
      if (picture == *number && (asJpeg ? jpegOf == picture : pngOf == picture)) return asJpeg ? jpeg : png;
    }
    if (asJpeg) {
      tjhandle jpegMaker = tjInitCompress();
      unsigned char* out = nullptr;
      unsigned long size = 0;
      // Rows are packed, w * 4 bytes each. TJPF_BGRX names the bytes in memory order, so on a
      // little-endian machine a pixel is a number of the form 0xXXRRGGBB.
      if (jpegMaker && tjCompress2(jpegMaker, reinterpret_cast<const unsigned char*>(copy.data()), w, w * 4, h,
                                   TJPF_BGRX, &out, &size, TJSAMP_420, 80, TJFLAG_FASTDCT) == 0)
        bytes.assign(out, out + size);
      // The buffer was allocated by TurboJPEG and must go back through tjFree, not free or delete.
      if (out) tjFree(out);
      if (jpegMaker) tjDestroy(jpegMaker);
    } else {
      EncodePng(copy.data(), w, h, &bytes);
    }
    const std::lock_guard<std::mutex> hold(pictureLock);
    // If a newer picture has come during the encoding, these bytes are not kept, since later
    // requests will want the newer one. This caller still gets the picture that its number and
    // frame name.
    if (picture == *number) (asJpeg ? jpeg : png) = bytes, (asJpeg ? jpegOf : pngOf) = *number;
    return bytes;
  }

  // 200 and "ok", or 503 and why the piece is not well.
  bool Healthy(std::string* why) {
    // Asked before statsLock is taken, so the frame loop never waits for this call.
    const kelvora::capture::VideoHealth video = kelvora::capture::GetVideoHealth();
    const std::lock_guard<std::mutex> hold(statsLock);
    const Clock::time_point now = Clock::now();
    char text[256];
    // The first cause that applies is the one reported, so a stopped movie or an open dialog hides
    // the missing frames that follow from it. A frame may be late by 2 s or by three frame times,
    // whichever is longer: at tempo 1 that is 3 s, at tempo 25 it is 2 s.
    if (stopped) {
      *why = "the movie has stopped";
    } else if (!video.dialog.empty()) {
      *why = "a dialog is waiting for an answer: " + video.dialog;
    } else if (!lastFrame) {
      *why = "no frame has been played yet";
    } else if (const double since = SecondsBetween(*lastFrame, now);
               since > std::max(2.0, tempo > 0 ? 3.0 / tempo : 0.0)) {
      std::snprintf(text, sizeof text, "no frame has been played for %.1f s", since);
      *why = text;
    } else if (!video.source.empty() && video.failing) {
      *why = "the source " + video.source + " has failed: " + video.problem;
    } else if (!video.source.empty() && video.secondsSinceFrame > 2.0) {
      std::snprintf(text, sizeof text, "the source %s has delivered no picture for %.1f s", video.source.c_str(),
                    video.secondsSinceFrame);
      *why = text;
    } else {
      *why = "ok";
      return true;
    }
    return false;
  }

  // The source in a word: none yet, delivering, silent (nothing for
  // two seconds) or failed (unplugged, unreadable).
  static const char* SourceState(const kelvora::capture::VideoHealth& video) {
    if (video.source.empty()) return "none";
    // Tested before the age of the last picture, so a source that has failed is not called merely
    // silent. Healthy uses the same order and the same two seconds.
    if (video.failing) return "failed";
    return video.secondsSinceFrame > 2.0 ? "silent" : "delivering";
  }

  std::string Status() {
    const kelvora::capture::VideoHealth video = kelvora::capture::GetVideoHealth();
    std::string health;
    // Healthy takes statsLock itself and the mutex is not recursive, so this call must stay above
    // the lock below.
    const bool healthy = Healthy(&health);
    std::ostringstream json;
    const std::lock_guard<std::mutex> hold(statsLock);
    const Clock::time_point now = Clock::now();
    const int64_t second = int64_t(SecondsBetween(started, now));
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f",
                  firstFrame ? perSecond.Rate(second, SecondsBetween(*firstFrame, now)) : 0.0);
    // The numbers and the rate go in bare; texts that come from outside pass through Escaped, or a
    // quote in a source's name would break the JSON.
    json << "{\"frames\": " << frames << ", \"fps\": " << rate << ", \"uptime\": " << second
         << ", \"healthy\": " << (healthy ? "true" : "false") << ", \"health\": \"" << Escaped(health, true)
         << "\", \"source\": \"" << Escaped(video.source, true) << "\", \"sourceState\": \"" << SourceState(video)
         << "\", \"sourceFrames\": " << video.frames
         << ", \"damagedFrames\": " << video.damagedFrames << ", \"problem\": \"" << Escaped(video.problem, true)
         << "\", \"status\": \"" << Escaped(status, true) << "\", \"lines\": [";
    // Takes the tail's own lock while statsLock is held. The reader thread takes just its own, so
    // the two can't block each other.
    const std::vector<std::string> lines = tail.Lines();
    for (size_t i = 0; i < lines.size(); ++i) json << (i ? ", " : "") << '"' << Escaped(lines[i], true) << '"';
    json << "]}\n";
    return json.str();
  }

  // Writes the Prometheus text format: for each metric a HELP line, a TYPE line and its samples.
  std::string Metrics() {
    const kelvora::capture::VideoHealth video = kelvora::capture::GetVideoHealth();
    const OscCounts osc = GetOscCounts();
    std::ostringstream m;
    auto metric = [&](const char* name, const char* type, const char* help, auto value) {
      m << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n' << name << ' ' << value << '\n';
    };
    long pages = 0, resident = 0;
    // The second number in statm is the resident size in pages, turned into bytes below with the
    // page size. Both stay 0 when the file can't be read.
    if (std::ifstream statm("/proc/self/statm"); statm) statm >> pages >> resident;
    {
      const std::lock_guard<std::mutex> hold(statsLock);
      metric("kelvora_frames_total", "counter", "Frames the movie has played.", frames);
      metric("kelvora_dropped_frames_total", "counter",
             "Frames the tempo asked for that were not played because the loop ran late.", dropped);
      m << "# HELP kelvora_frame_seconds How long each frame took, handlers and drawing.\n"
           "# TYPE kelvora_frame_seconds histogram\n";
      // Prometheus buckets are cumulative: each counts the frames up to its bound. Counts of 3, 2
      // and 0 in the first three buckets are written as 3, 5 and 5.
      uint64_t below = 0;
      for (size_t i = 0; i < kFrameBuckets.size(); ++i) {
        below += frameBuckets[i];
        m << "kelvora_frame_seconds_bucket{le=\"" << kFrameBuckets[i] << "\"} " << below << '\n';
      }
      // Adds the frames slower than the last bound. The total must equal both the +Inf bucket and
      // the count, so one number serves for both.
      below += frameBuckets.back();
      m << "kelvora_frame_seconds_bucket{le=\"+Inf\"} " << below << "\nkelvora_frame_seconds_sum " << frameSeconds
        << "\nkelvora_frame_seconds_count " << below << '\n';
    }
    // A summary without quantiles: sum divided by count gives the mean time of a grab.
    m << "# HELP kelvora_grab_seconds Time the video sources took to deliver, per grab.\n"
         "# TYPE kelvora_grab_seconds summary\nkelvora_grab_seconds_sum "
      << video.grabSeconds << "\nkelvora_grab_seconds_count " << video.grabs << '\n';
    metric("kelvora_source_frames_total", "counter", "New pictures the video sources delivered.", video.frames);
    metric("kelvora_damaged_frames_total", "counter", "Camera buffers flagged as damaged and skipped.",
           video.damagedFrames);
    metric("kelvora_recordings_total", "counter", "Recordings started.", video.recordings);
    metric("kelvora_recordings_failed_total", "counter", "Recordings that failed to start or stopped by a failure.",
           video.recordingsFailed);
    metric("kelvora_osc_sent_total", "counter", "OSC messages sent.", osc.sent);
    metric("kelvora_osc_failed_total", "counter", "OSC messages that could not be sent.", osc.failed);
    metric("kelvora_resident_memory_bytes", "gauge", "Resident memory of the player.",
           uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE)));
    metric("kelvora_uptime_seconds", "gauge", "Seconds since the player started.",
           SecondsBetween(started, Clock::now()));
    metric("kelvora_monitor_streams", "gauge", "MJPEG streams being watched.", streams.load());
    return m.str();
  }
};

namespace {

MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& type, const void* data, size_t size,
                 int64_t frame = -1) {
  // The response takes its own copy, since callers pass strings and vectors that are gone before
  // the bytes are sent.
  MHD_Response* response = MHD_create_response_from_buffer(size, const_cast<void*>(data), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", type.c_str());
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  // Lets the page show the frame's number and ask for a later one next time. Replies without a
  // picture keep the default of -1 and get no such header.
  if (frame >= 0) MHD_add_response_header(response, "X-Kelvora-Frame", std::to_string(frame).c_str());
  if (status == MHD_HTTP_UNAUTHORIZED) MHD_add_response_header(response, "WWW-Authenticate", "Bearer");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, "Allow", "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // Gives up this function's reference; a queued response lives on until the server has sent it.
  MHD_destroy_response(response);
  return queued;
}

MHD_Result ReplyText(MHD_Connection* connection, unsigned status, const std::string& text,
                     const std::string& type = "text/plain; charset=utf-8") {
  return Reply(connection, status, type, text.data(), text.size());
}

// One MJPEG stream: multipart parts, one JPEG a part, a part for each new
// picture; a slow client only gets fewer.
struct Stream {
  Monitor::Impl* monitor;
  std::vector<unsigned char> part;
  // How much of `part` has gone out. Equal to its size, as at the start with both 0, it means that
  // the next part is due.
  size_t sent = 0;
  // Number of the last picture sent; 0 comes before every picture.
  uint64_t last = 0;
};

// The server calls this whenever it has room for more bytes. A part larger than the room goes out
// over several calls: 150000 bytes with room for 65536 each time take three, the last one with
// 18928.
ssize_t ReadStream(void* self, uint64_t, char* buffer, size_t room) {
  auto* s = static_cast<Stream*>(self);
  while (s->sent == s->part.size()) {
    // Looked at on each turn, and AwaitPicture wakes when closing is set, so an idle stream ends
    // soon after the destructor starts.
    if (s->monitor->closing) return MHD_CONTENT_READER_END_OF_STREAM;
    uint64_t number = 0;
    int64_t frame = 0;
    const std::vector<unsigned char> jpeg = s->monitor->Encoded(true, &number, &frame, {{}, s->last, -1});
    // The wait ran out without a new picture, so wait again rather than send the same one twice.
    if (jpeg.empty() || number == s->last) continue;
    s->last = number;
    const std::string head = "--kelvoraframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(jpeg.size()) + "\r\nX-Kelvora-Frame: " + std::to_string(frame) + "\r\n\r\n";
    s->part.assign(head.begin(), head.end());
    s->part.insert(s->part.end(), jpeg.begin(), jpeg.end());
    s->part.push_back('\r');
    s->part.push_back('\n');
    s->sent = 0;
  }
  const size_t n = std::min(room, s->part.size() - s->sent);
  std::memcpy(buffer, s->part.data() + s->sent, n);
  s->sent += n;
  return ssize_t(n);
}

// The server calls this when it frees the response, whether the client left or the monitor stops.
// Answer calls it directly when no response came about.
void EndStream(void* self) {
  auto* s = static_cast<Stream*>(self);
  --s->monitor->streams;
  delete s;
}

MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** state) {
  auto* m = static_cast<Monitor::Impl*>(self);
  // Nothing here changes the movie: a request with a body is not read.
  if (*state == nullptr) {
    // libmicrohttpd calls this function several times for a request, the first time with just the
    // headers. The variable's address serves as a mark that this first call is over; its value is
    // never used.
    static int first;
    *state = &first;
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
      return ReplyText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
    return MHD_YES;
  }
  // Setting the size to 0 tells the server that the chunk is used up. The answer comes in the
  // later call that brings no more data.
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    return ReplyText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
  // Stands before the paths, so a set token covers the page, the numbers and the pictures alike.
  // Without a token Start has accepted loopback addresses only.
  if (!m->secret.empty()) {
    const char* bearer = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
    const char* token = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "token");
    // The 7 is the length of "Bearer " with its space; what follows is compared whole. A browser
    // can't add this header to a page it opens, which is what the ?token= form is for.
    const bool byHeader = bearer && std::strncmp(bearer, "Bearer ", 7) == 0 && SameSecret(bearer + 7, m->secret);
    const bool byArgument = token && SameSecret(token, m->secret);
    if (!byHeader && !byArgument)
      return ReplyText(connection, MHD_HTTP_UNAUTHORIZED,
                       "this monitor needs its token: an Authorization: Bearer header, or ?token= on the page\n");
  }
  const std::string path = url;
  if (path == "/") return ReplyText(connection, MHD_HTTP_OK, kPage, "text/html; charset=utf-8");
  if (path == "/status.json") return ReplyText(connection, MHD_HTTP_OK, m->Status(), "application/json");
  if (path == "/metrics") return ReplyText(connection, MHD_HTTP_OK, m->Metrics(), "text/plain; version=0.0.4");
  if (path == "/health") {
    std::string why;
    const bool healthy = m->Healthy(&why);
    return ReplyText(connection, healthy ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, why + "\n");
  }
  if (path == "/stage.png") {
    uint64_t number = 0;
    int64_t frame = 0;
    // A picture from now, not one kept from when someone last watched;
    // ?after=FRAME waits for a later frame than the one the client has.
    const char* after = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
    // Pictures are copied at most every 100 ms, so one up to 200 ms old counts as fresh. Without
    // `after`, -1 accepts frame 0 as well. If nothing suitable comes within a second, the latest
    // picture is sent.
    const std::vector<unsigned char> png = m->Encoded(
        false, &number, &frame,
        {Clock::now() - std::chrono::milliseconds(200), 0, after ? std::strtoll(after, nullptr, 10) : -1});
    if (png.empty()) return ReplyText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "no picture of the stage yet\n");
    return Reply(connection, MHD_HTTP_OK, "image/png", png.data(), png.size(), frame);
  }
  if (path == "/stage.mjpeg") {
    auto* stream = new Stream{m, {}, 0, 0};
    // Counted before the response exists, so that EndStream's decrement balances it on both the
    // failing and the normal path.
    ++m->streams;
    // The response owns the stream from here on and frees it through EndStream. The size is
    // unknown because the parts go on for as long as the client stays.
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, ReadStream, stream, EndStream);
    if (!response) {
      EndStream(stream);
      return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "multipart/x-mixed-replace; boundary=kelvoraframe");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
  }
  return ReplyText(connection, MHD_HTTP_NOT_FOUND, "not here: /, /stage.png, /stage.mjpeg, /metrics, /health\n");
}

}  // namespace

bool ParseMonitorAddress(const std::string& text, MonitorOptions* options, std::string* why) {
  std::string host = "127.0.0.1", port = text;
  // The last colon separates the port, as an IPv6 host has colons of its own; its brackets are
  // then removed because getaddrinfo expects the bare address.
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) {
      *why = "a host before the colon, or only the port";
      return false;
    }
  }
  char* end = nullptr;
  const long n = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
  // The empty port is tested first because `end` is still null then. Any character left after the
  // number is refused, and a number too large for a long comes back as LONG_MAX and fails the
  // range test.
  if (port.empty() || *end != '\0' || n < 0 || n > 65535) {
    *why = "the port must be 0 to 65535 (0: a free one)";
    return false;
  }
  options->host = host;
  options->port = int(n);
  return true;
}

// Returns null with `why` set when the token can't be read, the address can't be used or the
// server doesn't start. The half-built monitor is then destroyed, which works because the
// destructor checks the daemon and the tail ignores a Stop without a Start.
std::unique_ptr<Monitor> Monitor::Start(const MonitorOptions& options, std::string* why) {
  std::unique_ptr<Monitor> monitor(new Monitor);
  monitor->impl_ = std::make_unique<Impl>();
  Impl& m = *monitor->impl_;
  if (!options.tokenFile.empty()) {
    std::ifstream in(options.tokenFile, std::ios::binary);
    if (!in) {
      *why = "the token file " + options.tokenFile + " cannot be read";
      return nullptr;
    }
    // The token is the first line, without trailing white space, so a file with Windows line ends
    // or a final space gives the same token.
    std::getline(in, m.secret);
    while (!m.secret.empty() && std::isspace(static_cast<unsigned char>(m.secret.back()))) m.secret.pop_back();
    if (m.secret.empty()) {
      *why = "the token file " + options.tokenFile + " holds no token on its first line";
      return nullptr;
    }
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options.port);
  if (const int e = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found); e != 0 || !found) {
    *why = "the host " + options.host + " does not resolve: " + gai_strerror(e);
    return nullptr;
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> release(found, freeaddrinfo);
  // Judged by the resolved address that the server then binds, not by the host's name. If a name
  // resolves to several addresses, just the first is used.
  const bool loopback = Loopback(found->ai_addr);
  if (!loopback && m.secret.empty()) {
    *why = "serving " + options.host + " reaches beyond this machine: give --monitor-token FILE, a secret every "
           "request must carry";
    return nullptr;
  }
  // Each connection needs its own thread because AwaitPicture and ReadStream block while they wait
  // for a picture; on a shared thread one watcher would hold up the others.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
  if (found->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
  // The daemon keeps the pointer to Impl, which stays at its address when the Monitor's unique_ptr
  // is handed to the caller. The port argument is 0 because the socket address already holds the
  // port.
  m.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Answer, &m, MHD_OPTION_SOCK_ADDR, found->ai_addr,
                              MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
  if (!m.daemon) {
    *why = "cannot serve on " + options.host + ":" + port + " (the port may be taken)";
    return nullptr;
  }
  // With port 0 the system picks a free one, so the real number has to be asked for before it is
  // printed.
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(m.daemon, MHD_DAEMON_INFO_BIND_PORT);
  const int boundPort = bound ? int(bound->port) : options.port;
  const std::string shown = found->ai_family == AF_INET6 ? "[" + options.host + "]" : options.host;
  // Started before the line below is printed, so that line is the first one the page shows. If it
  // fails, stderr stays as it was and the page just has no lines.
  m.tail.Start();
  std::fprintf(stderr, "kelvora: monitor on http://%s:%d/%s\n", shown.c_str(), boundPort,
               m.secret.empty() ? "" : " (every request needs the token)");
  return monitor;
}

Monitor::~Monitor() {
  impl_->closing = true;
  {
    // Taking the lock before notifying closes a gap: a thread that saw closing as false but was
    // not yet asleep would otherwise miss the call and wait out its second.
    const std::lock_guard<std::mutex> hold(impl_->pictureLock);
    impl_->pictureCame.notify_all();
  }
  // Must end before Impl goes, since the request threads use its locks, pictures and statistics
  // until the server has stopped.
  if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
  impl_->tail.Stop();
}

// Called by the frame loop after each frame; `seconds` is how long the frame took. It has to stay
// quick, so the pixels are copied just when someone watches.
void Monitor::FramePlayed(host::Picture& stage, int64_t frame, double seconds, int tempo, const std::string& status) {
  Impl& m = *impl_;
  const Clock::time_point now = Clock::now();
  {
    const std::lock_guard<std::mutex> hold(m.statsLock);
    if (tempo > 0 && m.lastFrame) {
      // Frames due while the loop ran late are frames dropped.
      const double late = SecondsBetween(*m.lastFrame, now) * tempo;
      // At tempo 25 a gap of 0.13 s is 3.25 frame times: one frame was played and 2 count as
      // dropped. A gap of 0.07 s is 1.75 and counts as jitter, not as a drop.
      if (late >= 2.0) m.dropped += uint64_t(late) - 1;
    }
    ++m.frames;
    // Finds the first bound not below `seconds`: both 0.004 and 0.005 go to index 2, the bucket up
    // to 0.005. A frame of 0.6 s is past every bound and gets index 10, the extra last slot.
    const size_t bucket = size_t(std::lower_bound(kFrameBuckets.begin(), kFrameBuckets.end(), seconds) - kFrameBuckets.begin());
    ++m.frameBuckets[bucket];
    m.frameSeconds += seconds;
    m.perSecond.Count(int64_t(SecondsBetween(m.started, now)));
    if (!m.firstFrame) m.firstFrame = now;
    m.lastFrame = now;
    m.tempo = tempo;
    if (status != m.status) m.status = status;
  }
  const int64_t ms = Impl::NowMs();
  // Nobody has asked for a picture in the last two seconds, or the last copy is less than 100 ms
  // old. Both values are atomic, so this common case takes no lock.
  if (ms > m.wantedUntil || ms - m.copiedAt < 100) return;
  // The server may be copying the last picture out: then this frame is
  // not handed over, and the next one is.
  std::unique_lock<std::mutex> hold(m.pictureLock, std::try_to_lock);
  if (!hold.owns_lock()) return;
  const uint32_t* pixels = stage.pixels();
  m.pixels.assign(pixels, pixels + size_t(stage.width()) * size_t(stage.height()));
  m.width = stage.width();
  m.height = stage.height();
  // Numbered under the same lock as the pixels, size and frame, so a reader sees them change
  // together. The new number also makes the kept PNG and JPEG out of date.
  ++m.picture;
  m.pictureFrame = frame;
  m.pictureAt = now;
  // Set only after a copy was really made, so a frame skipped because the lock was busy doesn't
  // start the 100 ms anew.
  m.copiedAt = ms;
  m.pictureCame.notify_all();
}

// From here on Healthy reports the stop before any other cause, and /health answers 503; the
// server itself keeps running until the Monitor is destroyed.
void Monitor::Stopped() {
  const std::lock_guard<std::mutex> hold(impl_->statsLock);
  impl_->stopped = true;
}

namespace {

// The status page: no assets of its own; its script asks /status.json and
// /stage.png a few times a second (passing the page's token on).
const char kPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>kelvora monitor</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 1em; background: #111; color: #eee; }
main { display: flex; gap: 1.5em; flex-wrap: wrap; align-items: flex-start; }
figure { margin: 0; }
img { max-width: 640px; width: 100%; background: #000; border: 1px solid #444; }
table { border-collapse: collapse; }
td { padding: 2px 10px 2px 0; vertical-align: top; }
td:first-child { color: #aaa; }
.bad { color: #f77; } .good { color: #7f7; }
pre { background: #000; padding: 0.5em; max-height: 24em; overflow: auto; font-size: 12px; }
</style>
</head>
<body>
<h1>kelvora</h1>
<main>
<figure><img id="stage" alt="the stage"><figcaption>frame <span id="frame">-</span>
(first shown <span id="first-frame">-</span>, <span id="pictures">0</span> pictures)</figcaption></figure>
<table>
<tr><td>health</td><td id="health">-</td></tr>
<tr><td>status</td><td id="status">-</td></tr>
<tr><td>frames a second</td><td id="fps">-</td></tr>
<tr><td>frames</td><td id="frames">-</td></tr>
<tr><td>up</td><td id="uptime">-</td></tr>
<tr><td>source</td><td id="source">-</td></tr>
<tr><td>damaged frames</td><td id="damaged">-</td></tr>
<tr><td>last problem</td><td id="problem">-</td></tr>
</table>
</main>
<h2>The player said</h2>
<pre id="lines"></pre>
<script>
const token = new URLSearchParams(location.search).get("token");
const withToken = (path) => token ? path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token) : path;
const show = (id, text) => { document.getElementById(id).textContent = text; };
let pictures = 0, shownFrame = -1;
async function picture() {
  try {
    const r = await fetch(withToken("stage.png?after=" + shownFrame), { cache: "no-store" });
    if (r.ok) {
      const frame = r.headers.get("X-Kelvora-Frame");
      const url = URL.createObjectURL(await r.blob());
      const img = document.getElementById("stage");
      const old = img.src;
      img.src = url;
      if (old.startsWith("blob:")) URL.revokeObjectURL(old);
      if (document.getElementById("first-frame").textContent === "-") show("first-frame", frame);
      show("frame", frame);
      shownFrame = Number(frame);
      show("pictures", ++pictures);
    }
  } catch (e) {}
  setTimeout(picture, 250);
}
async function status() {
  try {
    const s = await (await fetch(withToken("status.json"), { cache: "no-store" })).json();
    const health = document.getElementById("health");
    health.textContent = s.health;
    health.className = s.healthy ? "good" : "bad";
    show("status", s.status || "-");
    show("fps", s.fps.toFixed(1));
    show("frames", s.frames);
    show("uptime", Math.floor(s.uptime / 3600) + " h " + Math.floor(s.uptime / 60) % 60 + " min " + s.uptime % 60 + " s");
    show("source", s.source ? s.source + ": " + s.sourceState : "none");
    show("problem", s.problem || "-");
    show("damaged", s.damagedFrames);
    show("lines", s.lines.join("\n"));
  } catch (e) {}
  setTimeout(status, 1000);
}
picture();
status();
</script>
</body>
</html>
)page";

}  // namespace

}  // namespace kelvora::player
