// The library's result codes, for internal use (the public header defines the
// same values for callers).
#pragma once

#include "qvd300.h"
