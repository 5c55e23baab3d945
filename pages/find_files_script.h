// The script of the search page (find_files.js in this folder, built into the program).
#pragma once

extern const char find_files_script[];
