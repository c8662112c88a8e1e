// What the processor offers beyond the build's baseline, for code that picks
// faster kernels at run time. Those kernels are compiled with
// `__attribute__((target("avx2,fma")))`, so the build itself needs no flags.
#pragma once

namespace halvore::cpu {

// Whether the processor has AVX2 and FMA (always false off x86-64).
inline bool has_avx2_fma() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool answer = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return answer;
#else
  return false;
#endif
}

}  // namespace halvore::cpu
