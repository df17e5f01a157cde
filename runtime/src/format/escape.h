#pragma once

#include <kestro/log.h>
