// What command code may do with the running application: find a window by its label and work it,
// read the monitors and the cursor, send events to the pages, end the program. The shell
// implements it over Qt (shell/shell_app.h, shell/web_window.h); tests implement it with fakes.
//
// Positions and sizes are physical pixels unless a name says logical.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A rectangle of a window in logical pixels from its top-left corner.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  Rect area;      // the whole screen
  Rect workArea;  // without the taskbar and docks
  double scaleFactor = 1;
};

// One window of the application. Every operation returns false when it failed, every query
// nothing when it could not be answered (the window is gone); callers that must not fail toward
// the page drop that.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::string label() const = 0;

  virtual bool show() = 0;
  virtual bool hide() = 0;
  // A close request, as the window system makes it: main, chat and quick_add only hide.
  virtual bool close() = 0;
  virtual bool center() = 0;
  virtual bool unminimize() = 0;
  virtual bool setFocus() = 0;
  virtual bool setLogicalSize(double width, double height) = 0;
  virtual bool setPhysicalPosition(double x, double y) = 0;
  virtual bool setAlwaysOnTop(bool on) = 0;
  virtual bool setSkipTaskbar(bool on) = 0;
  // Moves the window with the pointer until the mouse button is released.
  virtual bool startDragging() = 0;
  // The parts of the window that take the pointer; elsewhere it reaches whatever lies below the
  // window. Nothing: the whole window takes it (as at first).
  virtual bool setInputRegion(const std::optional<std::vector<LogicalRect>>& rects) = 0;

  virtual std::optional<bool> isVisible() const = 0;
  virtual std::optional<PhysicalPosition> outerPosition() const = 0;
  virtual std::optional<PhysicalPosition> innerPosition() const = 0;
  virtual std::optional<PhysicalSize> outerSize() const = 0;
  virtual std::optional<PhysicalSize> innerSize() const = 0;
  virtual std::optional<double> scaleFactor() const = 0;
  virtual std::optional<std::string> title() const = 0;
  virtual std::optional<bool> isAlwaysOnTop() const = 0;
  virtual std::optional<bool> isDecorated() const = 0;
  virtual std::optional<bool> isFocused() const = 0;
  virtual std::optional<bool> isMinimized() const = 0;
  virtual std::optional<bool> isMaximized() const = 0;
  virtual std::optional<bool> isResizable() const = 0;
  // The monitor the window is on.
  virtual std::optional<Monitor> currentMonitor() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nullptr when there is none (a closed fox window, say).
  virtual ShellWindow* window(const std::string& label) = 0;
  // Nothing when there is no screen.
  virtual std::optional<Monitor> primaryMonitor() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<PhysicalPosition> cursorPosition() const = 0;
  // Sends an event to every page of every window. False when it could not be sent.
  virtual bool emitAll(const std::string& event, const nlohmann::json& payload) = 0;
  // Sends an event to the pages of one window.
  virtual bool emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
  // Asks the event loop to end and the program to exit with this code.
  virtual void requestExit(int code) = 0;
};

}  // namespace tavo
