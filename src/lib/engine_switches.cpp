#include "lib/engine_switches.h"

#include <QByteArrayList>
#include <QtGlobal>

namespace tavo {

bool uses_software_frames(const QByteArray& flags) {
  for (const QByteArray& part : flags.split(' ')) {
    if (part == "--disable-gpu") return true;
  }
  return false;
}

void append_engine_flags() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Hidden windows keep their pages' timers running at full pace.
  for (const char* f : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                        "--disable-backgrounding-occluded-windows"}) {
    if (!flags.contains(f)) flags += QByteArray(" ") + f;
  }
  // The fox's page runs all day and leaves the engine garbage it would collect only late (a layout
  // for each typed character of a bubble, the walk's steps); the page asks for a collection itself
  // at its quiet moments, through the script engine's gc(). A --js-flags of the caller's own is kept
  // as it is (the page then goes without).
  bool own_js_flags = false;
  for (const QByteArray& part : flags.split(' ')) {
    if (part.startsWith("--js-flags=")) own_js_flags = true;
  }
  if (!own_js_flags) flags += " --js-flags=--expose-gc";
#if !defined(TAVO_TEST_BUILD) && !defined(TAVO_DEV_BUILD)
  // User builds offer no developer tools.
  qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  QByteArrayList kept;
  for (const QByteArray& part : flags.split(' ')) {
    if (!part.startsWith("--remote-debugging")) kept.push_back(part);
  }
  flags = kept.join(' ');
#endif
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  // With the engine's GPU use switched off the pages arrive as software frames; compositing them
  // through OpenGL would then only load a software GL driver (and its shader compiler) into the
  // program for nothing. The software scene graph shows the same frames without it, and with no
  // OpenGL user left the X11 connection needs no GL integration either.
  if (uses_software_frames(flags) && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
      qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
}

}  // namespace tavo
