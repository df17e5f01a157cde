// Owned GPU handles are public: <kestro/gpu.h>.
#pragma once

#include <kestro/gpu.h>
