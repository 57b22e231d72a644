// What the command bodies, the tray and the setup step may do with the running application:
// find a window by its label, work its window operations, and send events to the pages.
// The shell implements it over Qt; tests implement it with fakes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavo {

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// One window of the application. Every operation returns false when it failed; callers that
// must not fail toward the page drop that.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::string label() const = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool center() = 0;
  virtual bool unminimize() = 0;
  virtual bool setFocus() = 0;
  virtual bool setLogicalSize(double width, double height) = 0;
  virtual std::optional<bool> isVisible() const = 0;
  virtual std::optional<PhysicalSize> outerSize() const = 0;
  virtual bool setPhysicalPosition(int32_t x, int32_t y) = 0;
  // Work area of the primary monitor in physical pixels; nothing when it cannot be had.
  virtual std::optional<Rect> primaryMonitorWorkArea() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nullptr when there is none (a closed fox window, say).
  virtual ShellWindow* window(const std::string& label) = 0;
  // Sends an event to every page of every window. False when it could not be sent.
  virtual bool emitAll(const std::string& event, const nlohmann::json& payload) = 0;
  // Sends an event to the pages of one window.
  virtual bool emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
  // Asks the event loop to end and the program to exit with this code.
  virtual void requestExit(int code) = 0;
};

}  // namespace tavo
