// Run with: node --test scripts/check-host-layers.test.mjs
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { layerFaults } from "./check-host-layers.mjs";

// The faults the check finds in a source tree made of `files` (path: text).
function faultsIn(files) {
  const root = mkdtempSync(join(tmpdir(), "host-layers-"));
  try {
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return layerFaults(root).sort();
  } finally {
    rmSync(root, { recursive: true });
  }
}

test("includes that point down, stay in their room or meet a sibling command room pass", () => {
  const faults = faultsIn({
    "src/lib/app.cpp": '#include "shell/shell_app.h"\n#include "core/app_handle.h"\n#include "platform/notifier.h"\n',
    "src/shell/shell_app.cpp": '#include "shell/shell_app.h"\n#include "commands/window_ops.h"\n#include <QWidget>\n',
    "src/commands/git_scan.cpp": '#include "skills/shell_run.h"\n#include "activity/active_window_probe.h"\n',
    "src/core/command_args.cpp": '#include "config/windows.h"\n#include <sys/stat.h>\n#include "command_args.h"\n',
  });
  assert.deepEqual(faults, []);
});

test("an include of a room above, of the room beside platform, or climbing out is reported with its line", () => {
  const faults = faultsIn({
    "src/shell/page_bridge.cpp": '#include "core/command_call.h"\n#include "lib/dispatcher.h"\n',
    "src/commands/command_bodies.h": '#pragma once\n#  include <shell/app_handle.h>\n',
    "src/platform/notifier_dbus.cpp": '#include "config/app_config.h"\n',
    "src/core/task_runtime.cpp": '#include "../lib/app.h"\n',
  });
  assert.deepEqual(faults, [
    "src/commands/command_bodies.h:2: commands may not include shell/app_handle.h (a room above or beside it)",
    "src/core/task_runtime.cpp:1: ../lib/app.h climbs out of its folder; name the room instead",
    "src/platform/notifier_dbus.cpp:1: platform may not include config/app_config.h (a room above or beside it)",
    "src/shell/page_bridge.cpp:2: shell may not include lib/dispatcher.h (a room above or beside it)",
  ]);
});
