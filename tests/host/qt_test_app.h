// One Qt application for the whole test binary, made on first need and kept to the end; and a
// helper that runs the event loop until a condition holds.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdlib>
#include <functional>

namespace tavo::test {

inline QCoreApplication* qt_app() {
  if (auto* app = QCoreApplication::instance()) return app;
  static int argc = 1;
  static char name[] = "host_tests";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return new QApplication(argc, argv);  // never deleted: other tests may use it after this one
}

// Processes events until `done` holds or `timeoutMs` passes; gives `done()` at the end.
inline bool pump_until(const std::function<bool()>& done, int timeoutMs = 5000) {
  qt_app();
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace tavo::test
