// Results carrying a failure's text are public: <kestro/result.h>.
#pragma once

#include <kestro/result.h>
