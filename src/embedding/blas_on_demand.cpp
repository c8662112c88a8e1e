// The OpenBLAS functions the encoder calls, forwarding to OpenBLAS opened when
// the first encoder is made (see lib/on_demand_library.hpp). Linked in, the
// library would start its own pool of threads with the program, threads that
// spin on every core for a while and that the encoder never uses (it keeps
// each product on the thread that asks for it).
#include <cblas.h>

#include <stdexcept>

#include "lib/on_demand_library.hpp"

namespace {

halvore::OnDemandLibrary& blas_library() {
  static auto* library = new halvore::OnDemandLibrary("libopenblas.so.0");  // never closed
  return *library;
}

template <class F>
F* resolve(const char* name) {
  auto* fn = blas_library().function<F>(name);
  if (fn == nullptr) throw std::runtime_error(blas_library().error());
  return fn;
}

}  // namespace

extern "C" {

// Every encoder calls this before its first product, so a missing library
// fails the encoder's construction with the reason.
void openblas_set_num_threads(int num_threads) {
  static auto* fn = resolve<void(int)>("openblas_set_num_threads");
  fn(num_threads);
}

void cblas_sgemm(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE trans_a, const enum CBLAS_TRANSPOSE trans_b,
                 const blasint m, const blasint n, const blasint k, const float alpha, const float* a,
                 const blasint lda, const float* b, const blasint ldb, const float beta, float* c, const blasint ldc) {
  using Fn = void(CBLAS_ORDER, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, blasint, blasint, blasint, float, const float*,
                  blasint, const float*, blasint, float, float*, blasint);
  static auto* fn = resolve<Fn>("cblas_sgemm");
  fn(order, trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
