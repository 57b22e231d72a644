// A stand-in application for the command and hook tests: windows that record every operation
// (as "label.op ...") in one shared log, in call order, and can be told to fail or to answer
// nothing.
#pragma once

#include "core/app_handle.h"

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tavo::testing {

// Each method takes the mutex, so operations may be logged, read and cleared from different
// threads; entries stand in the order in which add got the lock.
class FakeLog {
 public:
  void add(std::string op) {
    std::lock_guard lock(mutex_);
    ops_.push_back(std::move(op));
  }
  std::vector<std::string> ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ops_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ops_;
};

// Default stream formatting drops needless zeros: 136.0 gives "136" and 1.5 gives "1.5", where
// std::to_string would give "136.000000". It keeps six significant digits, so 1234567 becomes
// "1.23457e+06".
inline std::string num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

class FakeWindow : public ShellWindow {
 public:
  // The log is held by reference and must outlive the window.
  FakeWindow(std::string label, FakeLog& log) : label_(std::move(label)), log_(log) {}

  // Every operation returns !failOps; queries answer nothing when failOps is set.
  bool failOps = false;
  bool visible = true;
  // Without a value currentMonitor answers nothing, even while failOps is off.
  std::optional<Rect> workArea = Rect{0, 0, 1920, 1040};
  std::optional<PhysicalSize> outer = PhysicalSize{136, 118};

  std::string label() const override { return label_; }
  bool show() override { return op("show", [&] { visible = true; }); }
  bool hide() override { return op("hide", [&] { visible = false; }); }
  bool close() override { return op("close", [] {}); }
  bool center() override { return op("center", [] {}); }
  bool unminimize() override { return op("unminimize", [] {}); }
  bool setFocus() override { return op("setFocus", [] {}); }
  // For a window labelled fox and a size of 136 by 118 the log gets "fox.setLogicalSize 136x118".
  // The size is recorded, not applied: outerSize goes on answering `outer`.
  bool setLogicalSize(double w, double h) override { return op("setLogicalSize " + num(w) + "x" + num(h), [] {}); }
  bool setPhysicalPosition(double x, double y) override {
    return op("setPhysicalPosition " + num(x) + "," + num(y), [] {});
  }
  bool setAlwaysOnTop(bool on) override { return op(std::string("setAlwaysOnTop ") + (on ? "on" : "off"), [] {}); }
  bool setSkipTaskbar(bool on) override { return op(std::string("setSkipTaskbar ") + (on ? "on" : "off"), [] {}); }
  bool startDragging() override { return op("startDragging", [] {}); }
  bool setInputRegion(const std::optional<std::vector<LogicalRect>>& rects) override {
    std::string text = "setInputRegion";
    // No value is logged as "setInputRegion all" and an empty list as plain "setInputRegion", so a
    // test can tell the two apart. One rectangle at 0,0 of 10 by 20 gives "setInputRegion 0,0
    // 10x20".
    if (!rects) text += " all";
    for (const LogicalRect& r : rects.value_or(std::vector<LogicalRect>{})) {
      text += " " + num(r.x) + "," + num(r.y) + " " + num(r.width) + "x" + num(r.height);
    }
    return op(text, [] {});
  }

  std::optional<bool> isVisible() const override {
    // This query is logged even when it then answers nothing, while the other queries leave no
    // entry. A test that compares the whole log has to count it in.
    log_.add(label_ + ".isVisible");
    if (failOps) return std::nullopt;
    return visible;
  }
  std::optional<PhysicalPosition> outerPosition() const override { return answer(PhysicalPosition{10, 20}); }
  std::optional<PhysicalPosition> innerPosition() const override { return answer(PhysicalPosition{10, 50}); }
  std::optional<PhysicalSize> outerSize() const override { return failOps ? std::nullopt : outer; }
  std::optional<PhysicalSize> innerSize() const override { return answer(PhysicalSize{136, 88}); }
  std::optional<double> scaleFactor() const override { return answer(1.0); }
  std::optional<std::string> title() const override { return answer(label_); }
  std::optional<bool> isAlwaysOnTop() const override { return answer(false); }
  std::optional<bool> isDecorated() const override { return answer(true); }
  std::optional<bool> isFocused() const override { return answer(false); }
  std::optional<bool> isMinimized() const override { return answer(false); }
  std::optional<bool> isMaximized() const override { return answer(false); }
  std::optional<bool> isResizable() const override { return answer(true); }
  std::optional<Monitor> currentMonitor() const override {
    if (failOps || !workArea) return std::nullopt;
    return Monitor{"fake", *workArea, *workArea, 1.0};
  }

 private:
  template <class T>
  std::optional<T> answer(T value) const {
    if (failOps) return std::nullopt;
    return value;
  }

  // The entry is written before failOps is looked at, so a refused call still shows in the log,
  // but `apply` does not run: a failed hide leaves `visible` as it was.
  template <class F>
  bool op(const std::string& name, F apply) {
    log_.add(label_ + "." + name);
    if (failOps) return false;
    apply();
    return true;
  }

  std::string label_;
  FakeLog& log_;
};

class FakeApp : public AppHandle {
 public:
  // The four windows of the program, unless a test removes some.
  FakeApp() {
    for (const char* label : {"main", "quick_add", "fox", "chat"}) addWindow(label);
  }

  // The reference is taken before the pointer moves into the map, and stays valid while other
  // windows come and go. Adding a label already in use destroys the old window, and references to
  // it with it.
  FakeWindow& addWindow(const std::string& label) {
    auto w = std::make_unique<FakeWindow>(label, log);
    FakeWindow& ref = *w;
    windows_[label] = std::move(w);
    return ref;
  }
  void removeWindow(const std::string& label) { windows_.erase(label); }
  // An unknown label throws std::out_of_range here, whereas window() answers it with a null
  // pointer.
  FakeWindow& win(const std::string& label) { return *windows_.at(label); }

  ShellWindow* window(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::optional<Monitor> primaryMonitor() const override { return primary; }
  std::vector<Monitor> monitors() const override {
    if (!primary) return {};
    return {*primary};
  }
  std::optional<PhysicalPosition> cursorPosition() const override { return PhysicalPosition{5, 6}; }
  bool emitAll(const std::string& event, const nlohmann::json& payload) override {
    // The event is logged before failEmits decides the answer, so a failed emit is visible too.
    // The payload is compact JSON with its object keys sorted, whatever order they were set in.
    log.add("emitAll " + event + " " + payload.dump());
    return !failEmits;
  }
  bool emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
    log.add("emitTo " + label + " " + event + " " + payload.dump());
    return !failEmits;
  }
  void requestExit(int code) override { log.add("exit " + std::to_string(code)); }

  // Declared before windows_, so it is destroyed after the windows that hold a reference to it.
  FakeLog log;
  bool failEmits = false;
  std::optional<Monitor> primary = Monitor{"fake", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};

 private:
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace tavo::testing
