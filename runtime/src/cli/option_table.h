#pragma once

#include <kestro/options.h>
#include <kestro/run.h>
