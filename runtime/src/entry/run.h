#pragma once

#include <kestro/app.h>
#include <kestro/run.h>
