#pragma once
// The capture moved to tests/support; tests written against the old place still find it here.
#include "tests/support/stderr_capture.h"
