#pragma once

#include <string>

// The client's data folder, without a trailing separator: $TABULO_DATA_DIR when set and not
// empty, else $XDG_DATA_HOME/tabulo (an absolute XDG_DATA_HOME only), else
// ~/.local/share/tabulo. The folder is not created here.
std::string tabulo_data_dir();
