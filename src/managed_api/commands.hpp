// Registers the service client's commands in the command table.
#pragma once

#include "lib/dispatcher.hpp"
#include "managed_api/service_frame.hpp"

namespace halvore::managed_api {

// `deps` is copied into every command; its pointers must outlive the table.
void register_service_commands(CommandTable& table, ServiceDeps deps);

}  // namespace halvore::managed_api
