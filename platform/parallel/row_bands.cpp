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
  return int(std::clamp(cores, 1u, 4u));
}

// How the process splits its frames, one setting for all callers.
struct Banding {
  int threads = 0;  // 0: not yet read from the environment
  long fromPixels = kBandedPixels;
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

// The workers: each waits for a new call, works its band, and says it is
// done; band 0 is the caller's own. A frame makes several calls in a row,
// so a worker that is done, and a caller waiting for its workers, keep
// looking a little before they sleep: waking a sleeping thread costs more
// than a small frame's band.
class BandPool {
 public:
  ~BandPool() { Stop(); }

  // threads - 1 workers; bands <= threads.
  void Run(int threads, int rows, int bands, const std::function<void(int, int, int)>& work) {
    if (int(workers_.size()) != threads - 1) Restart(threads - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = &work;
      rows_ = rows;
      bands_ = bands;
      // Every worker answers, even one without a band, so none still reads
      // this call's fields when the next one writes them.
      pending_.store(threads - 1, std::memory_order_relaxed);
      failure_ = nullptr;
      // Published last: a spinning worker that sees the new call sees all of it.
      generation_.fetch_add(1, std::memory_order_release);
    }
    if (sleepers_.load(std::memory_order_acquire) > 0) start_.notify_all();
    std::exception_ptr own;
    try {
      work(0, 0, Boundary(1));
    } catch (...) {
      own = std::current_exception();
    }
    auto allDone = [&] { return pending_.load(std::memory_order_acquire) == 0; };
    if (!SpinUntil(allDone, kSpin)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, allDone);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = nullptr;
    if (own) std::rethrow_exception(own);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::chrono::microseconds kSpin{200};

  int Boundary(int band) const { return int(int64_t(rows_) * band / bands_); }

  // A worker takes its band of each new call; a call of fewer bands than
  // there are threads leaves the last workers without one.
  void Worker(int band, uint64_t seen) {
    auto called = [&] {
      return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
      if (!SpinUntil(called, kSpin)) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_acq_rel);
        start_.wait(lock, called);
        sleepers_.fetch_sub(1, std::memory_order_acq_rel);
      }
      if (stopping_.load(std::memory_order_acquire)) return;
      seen = generation_.load(std::memory_order_acquire);
      if (band < bands_) {
        const int first = Boundary(band), last = Boundary(band + 1);
        std::exception_ptr failed;
        try {
          (*work_)(band, first, last);
        } catch (...) {
          failed = std::current_exception();
        }
        if (failed) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!failure_) failure_ = failed;
        }
      }
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Under the lock, so a caller about to sleep sees the count or the wake.
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  void Restart(int workers) {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(false, std::memory_order_release);
    const uint64_t now = generation_.load(std::memory_order_relaxed);
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this, i, now] { Worker(i + 1, now); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_.store(true, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  // The call's work and split: written before generation_ moves on, read
  // by the workers after they see it move.
  const std::function<void(int, int, int)>* work_ = nullptr;
  int rows_ = 0, bands_ = 1;
  std::atomic<int> pending_{0};  // workers not yet done with the call
  std::atomic<uint64_t> generation_{0};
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

void SetBanding(int threads, long fromPixels) {
  Settings().threads = threads > 0 ? std::min(threads, 16) : ThreadsFromEnvironment();
  Settings().fromPixels = fromPixels < 0 ? kBandedPixels : fromPixels;
}

bool SplitsRows(int rows, long pixels) { return std::min(BandThreads(), rows) > 1 && pixels >= Settings().fromPixels; }

int RowBandCount(int rows, long pixels) { return SplitsRows(rows, pixels) ? std::min(BandThreads(), rows) : 1; }

void ForNumberedRowBands(int rows, long pixels, const std::function<void(int, int, int)>& work) {
  if (rows <= 0) return;
  if (!SplitsRows(rows, pixels)) return work(0, 0, rows);
  Pool().Run(BandThreads(), rows, RowBandCount(rows, pixels), work);
}

uint64_t SumOverRowBands(int rows, long pixels, const std::function<uint64_t(int, int)>& count) {
  std::vector<uint64_t> parts(size_t(RowBandCount(rows, pixels)), 0);
  ForNumberedRowBands(rows, pixels, [&](int band, int first, int last) { parts[size_t(band)] = count(first, last); });
  uint64_t sum = 0;
  for (uint64_t part : parts) sum += part;
  return sum;
}

void ForRowBands(int rows, long pixels, const std::function<void(int, int)>& work) {
  ForNumberedRowBands(rows, pixels, [&work](int, int first, int last) { work(first, last); });
}

}  // namespace kelvora
