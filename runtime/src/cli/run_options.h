#pragma once

#include <kestro/run.h>
