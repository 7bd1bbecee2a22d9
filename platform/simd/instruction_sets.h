// Kernels built once for each instruction set the build knows, and the
// one place each kernel picks the build it runs.
//
// A kernel's body is a template over the set (NameOn<set>, inlined), so
// hand-written AVX2 code sits beside the portable code under
// `if constexpr`; KELVORA_BUILDS makes its builds, one compiled for AVX2
// and one for every x86-64 processor, and the kernel's own entry point
// picks one with Builds::For. Callers pass the set they want, which is
// the processor's widest unless a test or a benchmark names another.
//
// GCC on x86-64 builds both; elsewhere (and under Clang, which builds the
// fuzzers) only the baseline is built, and every set runs it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kelvora::simd {

enum class InstructionSet : unsigned char { kBaseline, kAvx2 };

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KELVORA_AVX2_BUILT 1
inline constexpr InstructionSet kBuiltSets[] = {InstructionSet::kBaseline, InstructionSet::kAvx2};
#else
#define KELVORA_AVX2_BUILT 0
inline constexpr InstructionSet kBuiltSets[] = {InstructionSet::kBaseline};
#endif

constexpr std::string_view NameOf(InstructionSet set) { return set == InstructionSet::kAvx2 ? "avx2" : "baseline"; }

// The built set of a name ("baseline", "avx2"); nothing for a set this
// build does not make.
constexpr std::optional<InstructionSet> BuiltSetNamed(std::string_view name) {
  for (InstructionSet set : kBuiltSets)
    if (NameOf(set) == name) return set;
  return std::nullopt;
}

// The widest built set this processor runs, found once.
inline InstructionSet Widest() {
  static const InstructionSet widest = [] {
#if KELVORA_AVX2_BUILT
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return InstructionSet::kAvx2;
#endif
    return InstructionSet::kBaseline;
  }();
  return widest;
}

// Whether this processor runs the builds of a set.
inline bool Runs(InstructionSet set) { return set == InstructionSet::kBaseline || Widest() == InstructionSet::kAvx2; }

// The builds of one kernel.
template <class Fn>
struct Builds {
  Fn* baseline;
  Fn* avx2;  // null where the build does not make it
  // The build for a set: the baseline's where that set was not built.
  constexpr Fn* For(InstructionSet set) const {
    return set == InstructionSet::kAvx2 && avx2 ? avx2 : baseline;
  }
};

}  // namespace kelvora::simd

// Every function that takes or gives vectors and is called from a kernel
// body is inlined into it, lambdas too, even in unoptimised builds: a
// call between code built for AVX2 and code built for the baseline would
// pass vectors in different registers, and a helper left out of line is
// built for the baseline only.
#define KELVORA_INLINE __attribute__((always_inline))

// Defines kNAMEBuilds, the builds of the kernel body NAMEOn<set>:
//   KELVORA_BUILDS(Posterize, void, (const PassContext& pass), (pass));
// The body is inlined into each build, which is compiled for its set.
#if KELVORA_AVX2_BUILT
#define KELVORA_BUILDS(name, result, params, args)                                                     \
  [[gnu::target("avx2")]] static result name##OnAvx2 params {                                        \
    return name##On<::kelvora::simd::InstructionSet::kAvx2> args;                                    \
  }                                                                                                  \
  static result name##OnBaseline params { return name##On<::kelvora::simd::InstructionSet::kBaseline> args; } \
  [[maybe_unused]] constexpr ::kelvora::simd::Builds<result params> k##name##Builds{name##OnBaseline, name##OnAvx2}
#else
#define KELVORA_BUILDS(name, result, params, args)                                                     \
  static result name##OnBaseline params { return name##On<::kelvora::simd::InstructionSet::kBaseline> args; } \
  [[maybe_unused]] constexpr ::kelvora::simd::Builds<result params> k##name##Builds{name##OnBaseline, nullptr}
#endif
