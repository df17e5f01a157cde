#pragma once

#include <kestro/gpu.h>
