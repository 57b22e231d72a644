// The body of the `active_window` command: one probe of the foreground window as JSON.
#include "activity/active_window_probe.h"
#include "commands/command_bodies.h"

namespace tavo {

nlohmann::ordered_json active_window() {
  const ActiveWindowInfo info = make_active_window_probe()->read();
  // The record's members in their order: process, title, idleMs.
  return nlohmann::ordered_json{{"process", info.process}, {"title", info.title}, {"idleMs", info.idleMs}};
}

}  // namespace tavo
