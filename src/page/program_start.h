// What both programs that serve the page, the window and pellix-web, do as they start.
#pragma once

#include "base/result.h"
#include "commands/app_state.h"

namespace pellix {

// Every child the program starts (the tools above all) inherits KESTO_BIN_DIR and
// PELLIX_DESKTOP_SIDECAR.
Status set_child_environment();

// Removal later takes ~/.config away only if Pellix made it, so note whether it was there.
Status record_config_dir_presence();

// Relinks the tools and moves hooks and collector to this version on a thread of its own;
// nobody waits for it. `state` must live as long as the process. When no thread can be started,
// nothing runs (the stored report stays the pending one) and the reason is answered.
Status start_launch_maintenance(AppState& state);

}  // namespace pellix
