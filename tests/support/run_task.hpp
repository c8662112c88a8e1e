// Runs a command's task on a real runtime from a test and waits for it.
#pragma once

#include <string>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"

namespace halvore::testing {

template <class T>
T run_task(Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
}

// The task's CommandError text, or "" when it succeeded.
template <class T>
std::string task_error(Runtime& runtime, asio::awaitable<T> task) {
  try {
    run_task(runtime, std::move(task));
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

}  // namespace halvore::testing
