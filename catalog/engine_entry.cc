/*
 * Builds the engine on the first call and never deletes it.
 */
#include "catalog/engine_entry.h"

btrieve::record_manager& project_record_manager() {
  static auto* engine = new btrieve::engine;
  return *engine;
}
