#pragma once

#include <kestro/options.h>
