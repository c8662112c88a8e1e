/*
 * Opens a shared library on the first symbol lookup and keeps its handle; call_once orders
 * handle_, while the mutex guards only the error text.
 */
#include "lib/on_demand_library.hpp"

#include <dlfcn.h>

namespace halvore {

void* OnDemandLibrary::open() {
  // A failed open counts as done too: later lookups return nullptr without retrying, and error_
  // keeps the reason.
  std::call_once(opened_, [this] {
    handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      std::lock_guard lock(mutex_);
      error_ = "cannot load " + soname_ + (why != nullptr ? std::string(": ") + why : std::string());
    }
  });
  return handle_;
}

void* OnDemandLibrary::symbol(const char* name) {
  void* handle = open();
  if (handle == nullptr) return nullptr;
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    std::lock_guard lock(mutex_);
    error_ = soname_ + " has no " + name;
  }
  return address;
}

std::string OnDemandLibrary::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace halvore
