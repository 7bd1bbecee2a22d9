// The HTTP monitor of a running movie, through the real player: its
// endpoints fetched with curl, the token refused and accepted, health
// while a dialog waits, and the status page in a real browser.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tests/shell.h"
#include "tests/temporary_folder.h"
#include "tests/xvfb.h"

namespace {

namespace fs = std::filesystem;
using kelvora::testing::RunShell;
using kelvora::testing::ShellRun;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A movie that plays until it is stopped, tracking the scene and telling
// the monitor its frame.
const char kMovie[] = R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  the stageColor = [200, 30, 90]
  alert "watch me"
end
on exitFrame
  k.GrabOneFrame()
  k.ShowVideo([rect(0, 0, 160, 120), rect(0, 0, 320, 240)])
  the monitorStatus = "frame" && the frame && "of the piece"
end
on stopMovie
  k.CleanUp()
end
)";

class MonitorTest : public ::testing::Test {
 protected:
  // Starts the player on the movie (a file in the test's folder) in the
  // background with the options, and waits for it to say where its
  // monitor serves: "http://HOST:PORT" (empty when it ended first).
  std::string Start(const std::string& options, const std::string& movie = "piece.ls", const std::string& env = "") {
    if (movie == "piece.ls") std::ofstream(folder / "piece.ls") << kMovie;
    const std::string display = options.find("--window") == std::string::npos ? " --headless " : " ";
    Shell("cd " + folder.string() + " && (" + env + " " + std::string(KELVORA_PLAYER) + " run " + movie + display +
          options + " < /dev/null > out.txt 2> err.txt & echo $! > pid; wait $!; echo $? > status.part; " +
          "mv status.part status) >/dev/null 2>&1 &");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until && !fs::exists(folder / "status")) {
      const std::string err = ReadAll(folder / "err.txt");
      const size_t at = err.find("monitor on http://");
      if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
        const size_t from = at + 11, to = err.find('/', from + 7);
        return err.substr(from, to - from);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  // Stops the player as a service manager would, and waits for its status.
  int Stop() {
    if (fs::exists(folder / "pid")) Shell("kill -TERM " + ReadAll(folder / "pid") + " 2>/dev/null");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until && !fs::exists(folder / "status"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(folder / "status") ? std::stoi(ReadAll(folder / "status")) : -1;
  }
  void TearDown() override {
    if (!fs::exists(folder / "status")) Stop();
  }
  ShellRun Shell(const std::string& command) { return RunShell(command); }
  // curl's answer: "CODE TYPE" on the first line, then the body.
  ShellRun Fetch(const std::string& url, const std::string& curlOptions = "") {
    return Shell("curl -s -m 20 " + curlOptions + " -w '\\n%{http_code} %{content_type}' '" + url + "'");
  }
  static std::string CodeAndType(const ShellRun& run) { return run.out.substr(run.out.rfind('\n') + 1); }
  static std::string Body(const ShellRun& run) { return run.out.substr(0, run.out.rfind('\n')); }

  kelvora::testing::TemporaryFolder temporary;
  const fs::path folder = temporary.path();
};

// Each endpoint answers as it says, while the movie plays: the page, its
// status (the movie's own line, the source, what the player said on
// stderr), the stage as PNG in its colours and as an MJPEG stream, the
// metrics in Prometheus' format, health; nothing is written to.
TEST_F(MonitorTest, TheEndpointsAnswerWhileTheMoviePlays) {
  const std::string base = Start("--source scene --frames 100000 --monitor 0");
  ASSERT_FALSE(base.empty()) << ReadAll(folder / "err.txt");
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;

  const ShellRun page = Fetch(base + "/");
  EXPECT_EQ(CodeAndType(page), "200 text/html; charset=utf-8");
  EXPECT_NE(Body(page).find("<title>kelvora monitor</title>"), std::string::npos);

  const ShellRun status = Fetch(base + "/status.json");
  EXPECT_EQ(CodeAndType(status), "200 application/json");
  EXPECT_NE(Body(status).find("\"status\": \"frame "), std::string::npos) << Body(status);
  EXPECT_NE(Body(status).find(" of the piece\""), std::string::npos) << Body(status);
  EXPECT_NE(Body(status).find("\"source\": \"Test scene\", \"sourceState\": \"delivering\""), std::string::npos)
      << Body(status);
  EXPECT_NE(Body(status).find("\"alert: watch me\""), std::string::npos) << Body(status);
  EXPECT_NE(Body(status).find("\"healthy\": true"), std::string::npos) << Body(status);

  // The stage's picture: its corner is the stage colour, beside the video.
  EXPECT_EQ(CodeAndType(Fetch(base + "/stage.png", "-o " + (folder / "stage.png").string())), "200 image/png");
  EXPECT_EQ(Shell("ffmpeg -v error -i " + (folder / "stage.png").string() +
                  " -vf crop=1:1:600:400 -f rawvideo -pix_fmt rgb24 - | od -An -tu1 | tr -s ' '")
                .out,
            " 200 30 90\n");
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + (folder / "stage.png").string()).out,
            "640,480\n");

  // Two parts of the stream, each a JPEG of the stage.
  const std::string stream = (folder / "stream.bin").string();
  Shell("curl -s -m 3 " + base + "/stage.mjpeg -o " + stream);
  const std::string parts = ReadAll(stream);
  EXPECT_EQ(parts.rfind("--kelvoraframe\r\nContent-Type: image/jpeg\r\n", 0), 0u);
  EXPECT_NE(parts.find("--kelvoraframe", 10), std::string::npos) << "one picture only in three seconds";
  EXPECT_EQ(Shell("curl -s -m 1 -o /dev/null -w '%{content_type}' " + base + "/stage.mjpeg").out,
            "multipart/x-mixed-replace; boundary=kelvoraframe");

  const ShellRun metrics = Fetch(base + "/metrics");
  EXPECT_EQ(CodeAndType(metrics), "200 text/plain; version=0.0.4");
  for (const char* name : {"kelvora_frames_total ", "kelvora_frame_seconds_bucket{le=\"+Inf\"} ",
                           "kelvora_grab_seconds_count ", "kelvora_dropped_frames_total ", "kelvora_damaged_frames_total 0",
                           "kelvora_recordings_total 0", "kelvora_osc_sent_total 0", "kelvora_resident_memory_bytes ",
                           "kelvora_uptime_seconds "})
    EXPECT_NE(Body(metrics).find(std::string("\n") + name), std::string::npos) << name << "\n" << Body(metrics);
  EXPECT_EQ(Body(metrics).find("kelvora_frames_total 0\n"), std::string::npos);

  const ShellRun health = Fetch(base + "/health");
  EXPECT_EQ(CodeAndType(health), "200 text/plain; charset=utf-8");
  EXPECT_EQ(Body(health), "ok\n");

  EXPECT_EQ(CodeAndType(Fetch(base + "/health", "-X POST -d x=1")).substr(0, 3), "405");
  EXPECT_EQ(CodeAndType(Fetch(base + "/nothing")).substr(0, 3), "404");

  EXPECT_EQ(Stop(), 130);
  EXPECT_NE(ReadAll(folder / "err.txt").find("alert: watch me"), std::string::npos) << "stderr still reaches stderr";
}

// Beyond this machine the monitor needs a token, and says so; with one,
// a request without it or with another is refused, and the bearer header
// or ?token= is let in.
TEST_F(MonitorTest, ATokenGuardsAMonitorThatServesBeyondThisMachine) {
  std::ofstream(folder / "p.ls") << "on exitFrame\nend\n";
  const ShellRun refused = Shell("cd " + folder.string() + " && " + std::string(KELVORA_PLAYER) +
                                 " run p.ls --headless --frames 5 --monitor 0.0.0.0:0 2>&1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("give --monitor-token FILE"), std::string::npos) << refused.out;

  std::ofstream(folder / "token") << "s3cret-of-the-venue\n";
  const std::string base = Start("--source scene --frames 100000 --monitor 0.0.0.0:0 --monitor-token token");
  ASSERT_FALSE(base.empty()) << ReadAll(folder / "err.txt");
  EXPECT_NE(ReadAll(folder / "err.txt").find("(every request needs the token)"), std::string::npos);
  EXPECT_EQ(ReadAll(folder / "err.txt").find("s3cret"), std::string::npos) << "the secret is never said";
  const std::string port = base.substr(base.rfind(':'));
  const std::string here = "http://127.0.0.1" + port;
  struct Case {
    const char* path;
    const char* curl;
    const char* code;
  } cases[] = {
      {"/health", "", "401"},
      {"/health", "-H 'Authorization: Bearer s3cret-of-the-venu'", "401"},
      {"/health?token=s3cret-of-the-venue-and-more", "", "401"},
      {"/stage.png", "", "401"},
      {"/health", "-H 'Authorization: Bearer s3cret-of-the-venue'", "200"},
      {"/metrics?token=s3cret-of-the-venue", "", "200"},
      {"/?token=s3cret-of-the-venue", "", "200"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeAndType(Fetch(here + c.path, c.curl)).substr(0, 3), c.code) << c.path << " " << c.curl;
  EXPECT_EQ(Stop(), 130);
}

// While a dialog waits for its answer the piece is not well: /health is
// 503 and says which dialog; answered (here cancelled with Escape), it is
// 200 again.
TEST_F(MonitorTest, HealthFailsWhileADialogWaits) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes").out, "yes\n");
  const kelvora::testing::Xvfb screen;
  ASSERT_FALSE(screen.display.empty());
  std::ofstream(folder / "dialog.ls") << R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 32, 24), 0)
  k.VideoSettings()
  put "answered"
end
on exitFrame
end
)";
  // (The window system's libraries keep what they allocate: no leak check.)
  const std::string base = Start("--window --source scene --frames 100000 --monitor 0", "dialog.ls",
                                 "DISPLAY=" + screen.display + " ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0");
  ASSERT_FALSE(base.empty()) << ReadAll(folder / "err.txt");
  // Asks /health until it answers as `done` says, or two minutes pass.
  auto healthUntil = [&](const std::function<bool(const ShellRun&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    ShellRun answer = Fetch(base + "/health");
    while (!done(answer) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer = Fetch(base + "/health");
    }
    return answer;
  };
  // The dialog opens in startMovie, just after the monitor.
  const ShellRun health = healthUntil([](const ShellRun& r) { return CodeAndType(r).rfind("503", 0) == 0; });
  EXPECT_EQ(CodeAndType(health).substr(0, 3), "503") << Body(health);
  EXPECT_EQ(Body(health), "a dialog is waiting for an answer: Video settings\n");
  // The dialog takes the keyboard itself once it is shown.
  const std::string x = "env DISPLAY=" + screen.display + " xdotool ";
  EXPECT_EQ(Shell("timeout 60 sh -c 'until id=$(" + x +
                  "search --onlyvisible --name \"^Video settings$\" 2>/dev/null | head -n1) && [ -n \"$id\" ] && "
                  "[ \"$(" + x + "getwindowfocus 2>/dev/null)\" = \"$id\" ]; do sleep 0.05; done' && " + x + "key Escape")
                .status,
            0);
  const ShellRun after = healthUntil([](const ShellRun& r) { return Body(r) == "ok\n"; });
  EXPECT_EQ(Body(after), "ok\n");
  EXPECT_NE(ReadAll(folder / "out.txt").find("answered"), std::string::npos);
  EXPECT_EQ(Stop(), 130);
}

// The page in a real browser (Debian's headless Chromium): its script
// shows the health, the movie's status line, and pictures of later and
// later frames.
TEST_F(MonitorTest, ThePageInABrowserShowsTheStatusAndAPictureThatMoves) {
  ASSERT_EQ(Shell("command -v chromium >/dev/null && echo yes").out, "yes\n") << "chromium comes with scripts/install-deps.sh";
  const std::string base = Start("--source scene --frames 100000 --monitor 0");
  ASSERT_FALSE(base.empty()) << ReadAll(folder / "err.txt");
  // Virtual time runs the page's timers; each picture it asks for is of a
  // later frame than the one it shows, so the pictures take real time.
  const ShellRun dom = Shell("HOME=" + folder.string() + " timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
                             "--user-data-dir=" + (folder / "browser").string() +
                             " --virtual-time-budget=3000 --dump-dom " + base + "/ 2>/dev/null");
  auto text = [&](const std::string& id) {
    const size_t at = dom.out.find("id=\"" + id + "\"");
    if (at == std::string::npos) return std::string();
    const size_t from = dom.out.find('>', at) + 1;
    return dom.out.substr(from, dom.out.find('<', from) - from);
  };
  EXPECT_EQ(text("health"), "ok") << dom.out;
  EXPECT_NE(text("status").find(" of the piece"), std::string::npos) << dom.out;
  EXPECT_NE(text("lines").find("alert: watch me"), std::string::npos) << dom.out;
  const std::string first = text("first-frame"), last = text("frame");
  ASSERT_FALSE(first.empty() || first == "-" || last.empty() || last == "-") << dom.out;
  EXPECT_LT(std::stoll(first), std::stoll(last)) << "the picture never changed";
  EXPECT_GE(std::stoi(text("pictures")), 3) << dom.out;
  EXPECT_NE(dom.out.find("src=\"blob:"), std::string::npos);
  EXPECT_EQ(Stop(), 130);
}

}  // namespace
