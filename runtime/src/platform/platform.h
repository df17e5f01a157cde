// The few facts the runtime asks of the operating system, behind one small
// module so that another platform can be added beside this one.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/src/base/result.h"

namespace kestro::platform {

// Logical processors online; 0 when the system does not say.
uint32_t logical_processors();
// Total physical memory in bytes; 0 when the query fails.
uint64_t physical_memory_bytes();

}  // namespace kestro::platform
