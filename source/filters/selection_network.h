// Selection networks: a fixed list of compare-exchange steps that leaves,
// at position k of n values, the value that sorting would put there. The
// steps do not depend on the values, so one list serves any number of
// values side by side in the lanes of a vector, with lane-wise min and max.
//
// The list is Batcher's odd-even merge sort for n values (for any n, not
// just powers of two), pruned to the steps position k depends on: walking
// the list backwards, a step is kept when it writes a position still
// needed, and then both its positions are needed.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace kelvora {

struct CompareExchange {
  int low, high;  // afterwards value[low] <= value[high]
};

template <int n, int k>
struct SelectionNetwork {
  static constexpr int kRank = k;
  static constexpr int CountSorting() {
    int count = 0;
    ForEachSortingStep([&](int, int) { ++count; });
    return count;
  }
  template <class Step>
  static constexpr void ForEachSortingStep(Step step) {
    for (int p = 1; p < n; p *= 2)
      for (int d = p; d >= 1; d /= 2)
        for (int j = d % p; j + d < n; j += 2 * d)
          for (int i = 0; i < d && i + j + d < n; ++i)
            if ((i + j) / (2 * p) == (i + j + d) / (2 * p)) step(i + j, i + j + d);
  }
  static constexpr int kSorting = CountSorting();

  struct Pruned {
    std::array<CompareExchange, kSorting> steps{};
    int count = 0;
  };
  static constexpr Pruned Prune() {
    std::array<CompareExchange, kSorting> all{};
    int m = 0;
    ForEachSortingStep([&](int a, int b) { all[size_t(m++)] = {a, b}; });
    std::array<bool, size_t(n)> needed{};
    needed[size_t(k)] = true;
    std::array<bool, kSorting> kept{};
    for (int i = kSorting - 1; i >= 0; --i) {
      const CompareExchange s = all[size_t(i)];
      if (needed[size_t(s.low)] || needed[size_t(s.high)]) {
        kept[size_t(i)] = true;
        needed[size_t(s.low)] = needed[size_t(s.high)] = true;
      }
    }
    Pruned pruned;
    for (int i = 0; i < kSorting; ++i)
      if (kept[size_t(i)]) pruned.steps[size_t(pruned.count++)] = all[size_t(i)];
    return pruned;
  }
  static constexpr Pruned kPruned = Prune();

  // Runs the steps on values[0..n): afterwards values[k] is the k-th
  // smallest. V is a number or a vector type with lane-wise < and ?:.
  template <class V>
  [[gnu::always_inline]] static inline void Run(V* values) {
    RunSteps(values, std::make_index_sequence<size_t(kPruned.count)>{});
  }

 private:
  template <class V, size_t... I>
  [[gnu::always_inline]] static inline void RunSteps([[maybe_unused]] V* values, std::index_sequence<I...>) {
    (Step<kPruned.steps[I].low, kPruned.steps[I].high>(values), ...);
  }
  template <int a, int b, class V>
  [[gnu::always_inline]] static inline void Step(V* values) {
    const V x = values[a], y = values[b];
    values[a] = x < y ? x : y;
    values[b] = x < y ? y : x;
  }
};

}  // namespace kelvora
