// The GPU test programs (the runtime's and the sculpture's) keep one context
// for the whole process, so the system's GPU driver stays loaded until the
// process ends. Each test suite builds and drops
// contexts of its own; when the last one goes the GPU layer unloads the driver,
// and LeakSanitizer, which checks at exit, would then find the driver's cached
// objects unreachable (their owners lived in the unloaded library's globals)
// and report them as leaks with no frame it can name or suppress.
#include <gtest/gtest.h>

#include "runtime/src/gpu/context.h"

namespace kestro {
namespace {

GpuContext* resident = nullptr;  // reachable until exit, never released

class DriverResident : public ::testing::Environment {
 public:
  void SetUp() override {
    auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
    if (built) resident = built.value().release();
  }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new DriverResident);

}  // namespace
}  // namespace kestro
