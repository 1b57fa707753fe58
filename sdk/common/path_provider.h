#pragma once
// Forwards to the moved header until the UI bridge includes it there.
#include "sdk/base/path_provider.h"
