// Test builds only: shell commands that let end-to-end tests work the tray from a page
// ("test.tray_menu", "test.tray_icon", "test.tray_state"). User builds have none of them.
#pragma once

namespace tavo {

#if defined(TAVO_TEST_BUILD)
void register_test_hooks();
#endif

}  // namespace tavo
