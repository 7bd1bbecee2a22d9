// Large frames on all cores. A routine whose rows, or bands of rows, can
// be worked out apart hands them to ForRowBands, which splits them over a
// small pool of worker threads and the calling thread, and returns once
// every band is done. The graphics layer keeps one pool for the process,
// used by its own large blits and by the plug-in's routines; the workers
// are started at the first large frame and kept until the layer is
// unloaded. They run only inside such a call, touch only that call's
// pixels, and never call the host, so the host still sees one call at a
// time on its own thread. Bands are whole rows, so a routine whose rows
// do not depend on each other gives the same bytes however its rows are
// split.
#pragma once

#include <cstdint>
#include <functional>

namespace kelvora {

// Frames of fewer pixels stay on the calling thread: splitting them would
// cost more than it saves. (A typical 640 x 480 frame runs about twice
// as fast on four threads as on one.)
inline constexpr long kBandedPixels = 640L * 480;

// A split of a large frame makes this many bands for each thread, so
// that a thread slowed by its rows or by the machine leaves some of its
// share to the others. A share of up to kCachedShare pixels stays whole:
// it stays in its core's own cache from one routine of a frame to the
// next, and moving some of its rows to another core cost more than
// evening the work out saved (a typical 640 x 480 frame on four threads
// ran a tenth slower in four bands each, the heavy full-HD frame faster).
inline constexpr int kBandsPerThread = 4;
inline constexpr long kCachedShare = 128L * 1024;

// Calls work(first, last) on bands of rows that together cover [0, rows)
// once each: on the calling thread alone for a frame of fewer than
// kBandedPixels pixels or when one thread is asked for, else in parallel,
// up to kBandsPerThread bands for each thread. An exception a band throws
// is thrown again here once all are done.
void ForRowBands(int rows, long pixels, const std::function<void(int first, int last)>& work);

// Whether ForRowBands splits a frame of these rows and pixels.
bool SplitsRows(int rows, long pixels);

// A split of up to perThread bands for each thread (one where a share
// stays whole), each band with its number: 0 to RowBandCount(rows,
// pixels, perThread) - 1 in the order of their rows, so a band can keep
// what it finds in a slot of its own, and no routine needs a lock. One
// band for each thread suits a routine whose bands cost more the more
// there are of them.
int RowBandCount(int rows, long pixels, int perThread = 1);
void ForNumberedRowBands(int rows, long pixels, const std::function<void(int band, int first, int last)>& work,
                         int perThread = 1);
// The sum of count(first, last) over the bands: each band's part kept
// apart, then added in the order of the rows.
uint64_t SumOverRowBands(int rows, long pixels, const std::function<uint64_t(int first, int last)>& count);

// The threads a banded call uses, the calling one among them: the
// environment's KELVORA_THREADS (1 keeps everything on the host's thread;
// at most 16), else the cores the process may run on, at most 4.
int BandThreads();
// For tests: how many threads, from how many pixels frames are banded,
// and up to how many pixels a thread's share stays whole (0 threads: as
// the environment says; a negative size: kBandedPixels, kCachedShare).
void SetBanding(int threads, long fromPixels, long cachedShare = -1);

}  // namespace kelvora
