// The record manager the access layer calls unless a test has put another behind its entry: the
// project's own read-only Btrieve engine, one instance for the process.
#pragma once

#include "btrieve/record_manager.h"

btrieve::record_manager& project_record_manager();
