// Helpers shared by the Python-facing modules.
#pragma once

// Whether `path` names an existing file or directory (os.stat succeeds); relative paths are
// taken from the current directory.
bool path_exists(const char *path);
