// The worker pool that splits a frame's rows: every row once, the
// caller's thread kept busy, a slow thread's share taken by the others,
// and the thread count.
#include "tests/plugin/twins.h"

namespace kelvora::testing {
namespace {

// The pool itself: bands cover the rows once each, on more than one
// thread; one thread asked for keeps everything on the caller's. A thread
// done with its bands may take all the others', so the first band to run
// waits until another thread has run one.
TEST(RowBandsTest, BandsCoverEveryRowOnceAndOneThreadStaysOnTheCaller) {
  for (int threads : {1, 2, 4, 7}) {
    SetBanding(threads, 1);
    for (int rows : {1, 3, 4, 100, 1081}) {
      std::vector<int> seen(size_t(rows), 0);
      std::mutex mutex;
      std::condition_variable anotherCame;
      std::set<std::thread::id> ids;
      bool firstRan = false;
      ForRowBands(rows, 1L << 30, [&](int first, int last) {
        std::unique_lock<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        for (int y = first; y < last; ++y) ++seen[size_t(y)];
        anotherCame.notify_all();
        if (!firstRan && threads > 1 && rows > 1) {
          firstRan = true;
          anotherCame.wait(lock, [&] { return ids.size() > 1; });
        }
      });
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), rows) << threads << " threads, " << rows << " rows";
      if (threads == 1) {
        EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
      } else if (rows >= threads) {
        EXPECT_GT(ids.size(), 1u) << threads << " threads, " << rows << " rows";
      }
    }
  }
  // small frames stay on the caller whatever the threads
  SetBanding(4, -1);
  int calls = 0;
  ForRowBands(240, 320L * 240, [&](int first, int last) {
    ++calls;
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 240);
  });
  EXPECT_EQ(calls, 1);
  // an exception a band throws comes back to the caller
  SetBanding(4, 1);
  EXPECT_THROW(ForRowBands(100, 1L << 30, [](int first, int) {
                 if (first > 0) throw std::runtime_error("band");
               }),
               std::runtime_error);
  SetBanding(0, -1);
}

// A thread held in a band leaves the rest of its share to the others:
// the first band to run waits until the other threads have done all the
// others.
TEST(RowBandsTest, AThreadHeldInABandLeavesTheRestOfItsShareToTheOthers) {
  SetBanding(4, 1);
  const int rows = 100, bands = RowBandCount(rows, 1L << 30, kBandsPerThread);
  ASSERT_EQ(bands, 4 * kBandsPerThread);
  std::mutex mutex;
  std::condition_variable bandDone;
  int done = 0;
  bool held = false;
  std::vector<int> seen(size_t(rows), 0);
  ForRowBands(rows, 1L << 30, [&](int first, int last) {
    std::unique_lock<std::mutex> lock(mutex);
    for (int y = first; y < last; ++y) ++seen[size_t(y)];
    if (!held) {
      held = true;
      bandDone.wait(lock, [&] { return done == bands - 1; });
    }
    ++done;
    bandDone.notify_all();
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), rows);
  SetBanding(0, -1);
}

// How many threads: KELVORA_THREADS where it is a count (at most 16),
// else the cores the process may run on, at most 4.
TEST(RowBandsTest, TheThreadCountIsTheEnvironmentsOrTheCoresUpToFour) {
  const char* before = std::getenv("KELVORA_THREADS");
  const std::string kept = before ? before : "";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cores = std::clamp(CPU_COUNT(&allowed), 1, 4);
  struct Case {
    const char* asked;
    int threads;
  } cases[] = {{"1", 1}, {"3", 3}, {"16", 16}, {"40", 16}, {nullptr, cores}, {"0", cores}, {"two", cores}};
  for (const Case& c : cases) {
    if (c.asked) setenv("KELVORA_THREADS", c.asked, 1);
    else unsetenv("KELVORA_THREADS");
    SetBanding(0, -1);
    EXPECT_EQ(BandThreads(), c.threads) << (c.asked ? c.asked : "(not set)");
  }
  if (before) setenv("KELVORA_THREADS", kept.c_str(), 1);
  else unsetenv("KELVORA_THREADS");
  SetBanding(0, -1);
}

}  // namespace
}  // namespace kelvora::testing
