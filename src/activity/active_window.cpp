// Active-window probe. (Body comes with the activity watcher work.)
#include "lib/command_bodies.h"

namespace tavo {
nlohmann::json active_window() {
  nlohmann::ordered_json info;
  info["process"] = "";
  info["title"] = "";
  info["idleMs"] = 0;
  return nlohmann::json(info);
}
}  // namespace tavo
