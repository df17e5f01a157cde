#pragma once

#include <kestro/app.h>
