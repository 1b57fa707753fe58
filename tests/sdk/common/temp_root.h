#pragma once
// Forwards to the moved header until the UI bridge includes it there.
#include "tests/support/temp_root.h"
