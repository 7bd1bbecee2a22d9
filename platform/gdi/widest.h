// Routines built twice: GCC on x86-64 builds those marked KELVORA_WIDEST
// for AVX2 and for the baseline, and the loader picks the one the
// processor runs, so release builds stay portable. (Clang builds them
// once.) The plug-in's routines and the platform's blits share it.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KELVORA_WIDEST __attribute__((target_clones("avx2", "default")))
#define KELVORA_AVX2_BUILT 1
#else
#define KELVORA_WIDEST
#define KELVORA_AVX2_BUILT 0
#endif
