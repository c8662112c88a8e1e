// The audio commands of the dispatcher: the capture rate, the device lists
// and the on-device recognition start (which this platform refuses).
#pragma once

#include "lib/dispatcher.hpp"

namespace halvore {

void register_speaker_commands(CommandTable& table);

}  // namespace halvore
