#include "platform/parallel/row_bands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora {

namespace {

int ThreadsFromEnvironment() {
  if (const char* asked = std::getenv("KELVORA_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(asked, &end, 10);
    // An empty string, trailing text, overflow (errno) and counts below 1 fall through to the
    // message: "8" gives 8, "64" gives 16, "4x" and "0" are refused.
    if (*asked && end && *end == '\0' && errno == 0 && n >= 1) return int(std::min(n, 16L));
    // Read once, so said once.
    std::fprintf(stderr, "kelvora: KELVORA_THREADS=%s is not a count of threads (1 or more); the cores are counted\n",
                 asked);
  }
  // The cores this process may run on (fewer than the machine's when it
  // is pinned or confined), at most 4.
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = unsigned(CPU_COUNT(&allowed));
  // hardware_concurrency may report 0, which the clamp turns into 1.
  return int(std::clamp(cores, 1u, 4u));
}

// How the process splits its frames, one setting for all callers.
struct Banding {
  int threads = 0;  // 0: not yet read from the environment
  long fromPixels = kBandedPixels;
  long cachedShare = kCachedShare;
};
Banding& Settings() {
  static Banding banding;
  return banding;
}

// Waits until done() or until about `limit` has passed, giving the
// processor up at each look, so that the process's other threads (a movie
// file's decoders) run meanwhile: a busy spin took their cores and halved
// a decoding movie's speed. Whether done() came true.
template <class Done>
bool SpinUntil(Done done, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return done();
    sched_yield();
  }
}

// The workers: each waits for a new call, works its share of the bands,
// and leaves. A frame makes several calls in a row, so a worker that is
// done, and a caller waiting for its workers, keep looking a little
// before they sleep: waking a sleeping thread costs more than a small
// frame's band.
//
// Thread t (the caller is 0) owns the t-th run of consecutive bands, the
// same rows in every call of a frame's routines, so the rows one routine
// wrote are still in that core's caches when the next reads them: handing
// bands to whichever thread came first measured a third slower. A thread
// done with its own takes the last band left of another's, so one slowed
// by its rows or by the machine leaves its tail to the others, and one
// that has not come yet (asleep, or its core taken) leaves them all: the
// caller waits only for the workers that came into the call, and closes
// it to the rest once every band is taken.
class BandPool {
 public:
  ~BandPool() { Stop(); }

  // threads - 1 workers; any number of bands.
  void Run(int threads, int rows, int bands, const std::function<void(int, int, int)>& work) {
    if (threads_ != threads) Restart(threads);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = &work;
      rows_ = rows;
      bands_ = bands;
      for (int t = 0; t < threads; ++t) shares_[size_t(t)].Set(bands * t / threads, bands * (t + 1) / threads);
      failure_ = nullptr;
      // Published last: a worker that comes into the call sees all of it.
      const uint64_t generation = Generation(call_.load(std::memory_order_relaxed)) + 1;
      call_.store(generation << kGenerationShift | kOpen, std::memory_order_release);
    }
    if (sleepers_.load(std::memory_order_acquire) > 0) start_.notify_all();
    TakeBands(0);
    // Every band is taken: no one may come in now, and those inside finish.
    const uint64_t closed = call_.fetch_and(~kOpen, std::memory_order_acq_rel) & ~kOpen;
    auto allOut = [&] { return Inside(call_.load(std::memory_order_acquire)) == 0; };
    if (Inside(closed) != 0 && !SpinUntil(allOut, kSpin)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, allOut);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::chrono::microseconds kSpin{200};

  // The call in one word: its generation, whether workers may still come
  // in, and how many are inside.
  static constexpr uint64_t kInside = 0xffff, kOpen = 1 << 16;
  static constexpr int kGenerationShift = 17;
  static uint64_t Generation(uint64_t call) { return call >> kGenerationShift; }
  static int Inside(uint64_t call) { return int(call & kInside); }

  // The bands of a thread's share not yet started, [first, end), in one
  // word so that its owner taking the first and another thread taking the
  // last never both take the same.
  struct alignas(64) Share {
    std::atomic<uint64_t> left{0};
    static uint64_t Pack(int first, int end) { return uint64_t(uint32_t(first)) | uint64_t(uint32_t(end)) << 32; }
    void Set(int first, int end) { left.store(Pack(first, end), std::memory_order_relaxed); }
    // The owner's next band; -1 when none is left.
    int TakeFirst() { return Take(false); }
    // Another thread's: the last band left.
    int TakeLast() { return Take(true); }

   private:
    int Take(bool last) {
      uint64_t now = left.load(std::memory_order_relaxed);
      for (;;) {
        const int first = int(uint32_t(now)), end = int(now >> 32);
        if (first >= end) return -1;
        const uint64_t after = last ? Pack(first, end - 1) : Pack(first + 1, end);
        if (left.compare_exchange_weak(now, after, std::memory_order_relaxed)) return last ? end - 1 : first;
      }
    }
  };

  // With 10 rows and 4 bands the edges are 0, 2, 5, 7 and 10; 64 bits keep the product from
  // overflowing.
  int Boundary(int band) const { return int(int64_t(rows_) * band / bands_); }

  // Thread self's own bands in order, then the others' last ones. A band
  // that throws keeps the first exception of the call; the others still run.
  void TakeBands(int self) {
    auto work = [&](int band) {
      try {
        (*work_)(band, Boundary(band), Boundary(band + 1));
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    };
    for (int band; (band = shares_[size_t(self)].TakeFirst()) >= 0;) work(band);
    for (int k = 1; k < threads_; ++k)
      for (int band; (band = shares_[size_t((self + k) % threads_)].TakeLast()) >= 0;) work(band);
  }

  // Comes into a call newer than the one it last saw while it is open;
  // whether it did (else the pool is stopping).
  bool ComeIn(uint64_t& seen) {
    auto open = [&](uint64_t call) { return (call & kOpen) && Generation(call) != seen; };
    auto called = [&] { return stopping_.load(std::memory_order_acquire) || open(call_.load(std::memory_order_acquire)); };
    for (;;) {
      if (!SpinUntil(called, kSpin)) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_acq_rel);
        start_.wait(lock, called);
        sleepers_.fetch_sub(1, std::memory_order_acq_rel);
      }
      if (stopping_.load(std::memory_order_acquire)) return false;
      uint64_t call = call_.load(std::memory_order_acquire);
      while (open(call))
        if (call_.compare_exchange_weak(call, call + 1, std::memory_order_acquire)) {
          seen = Generation(call);
          return true;
        }
      // Closed before it came in: it waits for the next.
    }
  }

  void Worker(int self, uint64_t seen) {
    while (ComeIn(seen)) {
      TakeBands(self);
      const uint64_t left = call_.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (Inside(left) == 0 && !(left & kOpen)) {
        // Under the lock, so a caller about to sleep sees the count or the wake.
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  void Restart(int threads) {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    threads_ = threads;
    shares_ = std::vector<Share>(size_t(threads));
    stopping_.store(false, std::memory_order_release);
    // The calls from now on are new to the workers, however late they start.
    const uint64_t now = Generation(call_.load(std::memory_order_relaxed));
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i, now] { Worker(i, now); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_.store(true, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    threads_ = 1;
  }

  int threads_ = 1;  // the workers and the caller
  std::vector<std::thread> workers_;
  std::vector<Share> shares_;  // one for each thread, the caller's first
  std::mutex mutex_;
  std::condition_variable start_, done_;
  // The call's work and split: written before call_ moves on to it, read
  // by the workers that come into it.
  const std::function<void(int, int, int)>* work_ = nullptr;
  int rows_ = 0, bands_ = 1;
  std::atomic<uint64_t> call_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> sleepers_{0};  // workers waiting on start_
  std::exception_ptr failure_;
};

BandPool& Pool() {
  static BandPool pool;
  return pool;
}

}  // namespace

int BandThreads() {
  Banding& b = Settings();
  if (b.threads == 0) b.threads = ThreadsFromEnvironment();
  return b.threads;
}

void SetBanding(int threads, long fromPixels, long cachedShare) {
  Settings().threads = threads > 0 ? std::min(threads, 16) : ThreadsFromEnvironment();
  Settings().fromPixels = fromPixels < 0 ? kBandedPixels : fromPixels;
  Settings().cachedShare = cachedShare < 0 ? kCachedShare : cachedShare;
}

bool SplitsRows(int rows, long pixels) { return std::min(BandThreads(), rows) > 1 && pixels >= Settings().fromPixels; }

int RowBandCount(int rows, long pixels, int perThread) {
  if (!SplitsRows(rows, pixels)) return 1;
  const int threads = BandThreads();
  if (pixels / threads <= Settings().cachedShare) perThread = 1;
  return std::min(threads * std::max(perThread, 1), rows);
}

void ForNumberedRowBands(int rows, long pixels, const std::function<void(int, int, int)>& work, int perThread) {
  if (rows <= 0) return;
  if (!SplitsRows(rows, pixels)) return work(0, 0, rows);
  Pool().Run(BandThreads(), rows, RowBandCount(rows, pixels, perThread), work);
}

uint64_t SumOverRowBands(int rows, long pixels, const std::function<uint64_t(int, int)>& count) {
  std::vector<uint64_t> parts(size_t(RowBandCount(rows, pixels, kBandsPerThread)), 0);
  ForNumberedRowBands(
      rows, pixels, [&](int band, int first, int last) { parts[size_t(band)] = count(first, last); }, kBandsPerThread);
  uint64_t sum = 0;
  for (uint64_t part : parts) sum += part;
  return sum;
}

void ForRowBands(int rows, long pixels, const std::function<void(int, int)>& work) {
  ForNumberedRowBands(
      rows, pixels, [&work](int, int first, int last) { work(first, last); }, kBandsPerThread);
}

}  // namespace kelvora
