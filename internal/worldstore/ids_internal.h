// The world id rule, shared with the package's callers through ids.h.
#pragma once

#include "worldstore/ids.h"
