// The WebGPU declaration the runtime is built on is public: <kestro/webgpu.h>.
#pragma once

#include <kestro/webgpu.h>
