// The view's size record is public: <kestro/view.h>.
#pragma once

#include <kestro/view.h>
