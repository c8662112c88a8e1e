// A shared library opened on its first use rather than when the program
// starts. Libraries that only some features need (HTTP transfers, the local
// embedding model's matrix products) then cost the start nothing: every
// library linked in is mapped, relocated and initialised before the first
// window can be made.
#pragma once

#include <mutex>
#include <string>

namespace halvore {

class OnDemandLibrary {
 public:
  explicit OnDemandLibrary(std::string soname) : soname_(std::move(soname)) {}
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // The address of `name` in the library, opening it on the first call;
  // nullptr when the library or the symbol is missing (error() says which).
  // Safe to call from any thread.
  void* symbol(const char* name);

  // symbol() as a function of type F.
  template <class F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(symbol(name));
  }

  // Why the last symbol() call failed, naming the library.
  std::string error() const;

 private:
  void* open();

  std::string soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  mutable std::mutex mutex_;
  std::string error_;
};

}  // namespace halvore
