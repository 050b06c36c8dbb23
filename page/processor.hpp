#pragma once
// What the processor running the job can do. The page stages are compiled
// with AVX2 kernels on x86-64 and use them only where the processor has
// AVX2; everywhere else they take their portable paths.

namespace veltra::page {

#if defined(__x86_64__)
inline bool processorHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace veltra::page
