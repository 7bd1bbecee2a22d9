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

// Calls work(first, last) on bands of rows that together cover [0, rows)
// once each: on the calling thread alone for a frame of fewer than
// kBandedPixels pixels or when one thread is asked for, else in parallel.
// An exception a band throws is thrown again here once all are done.
void ForRowBands(int rows, long pixels, const std::function<void(int first, int last)>& work);

// Whether ForRowBands splits a frame of these rows and pixels.
bool SplitsRows(int rows, long pixels);

// The same split, each band with its number: 0 to RowBandCount(rows,
// pixels) - 1 in the order of their rows, so a band can keep what it
// finds in a slot of its own, and no routine needs a lock.
int RowBandCount(int rows, long pixels);
void ForNumberedRowBands(int rows, long pixels, const std::function<void(int band, int first, int last)>& work);
// The sum of count(first, last) over the bands: each band's part kept
// apart, then added in the order of the rows.
uint64_t SumOverRowBands(int rows, long pixels, const std::function<uint64_t(int first, int last)>& count);

// The threads a banded call uses, the calling one among them: the
// environment's KELVORA_THREADS (1 keeps everything on the host's thread;
// at most 16), else the cores the process may run on, at most 4.
int BandThreads();
// For tests: how many threads, and from how many pixels frames are banded
// (0 threads: as the environment says; a negative size: kBandedPixels).
void SetBanding(int threads, long fromPixels);

}  // namespace kelvora
