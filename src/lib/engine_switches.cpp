#include "lib/engine_switches.h"

#include <QByteArrayList>
#include <QtGlobal>

namespace tavo {

namespace {

// A script-engine switch that hands pages the engine's testing hooks (`gc()` and its variants).
// Nothing of the program uses them, so a user build drops them, also from a switch line it was
// handed: a restart passes its own environment on, an older version's included.
bool is_testing_hook(const QByteArray& part) {
  if (!part.startsWith("--js-flags=")) return false;
  QByteArray value = part.mid(int(sizeof("--js-flags=") - 1));
  value.replace('_', '-');
  return value.startsWith("--expose-gc");
}

}  // namespace

bool uses_software_frames(const QByteArray& flags) {
  for (const QByteArray& part : flags.split(' ')) {
    if (part == "--disable-gpu") return true;
  }
  return false;
}

QByteArray engine_flags(const QByteArray& given, EngineBuild build) {
  QByteArray flags = given;
  // Hidden windows keep their pages' timers running at full pace.
  for (const char* f : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                        "--disable-backgrounding-occluded-windows"}) {
    if (!flags.contains(f)) flags += QByteArray(" ") + f;
  }
  if (build == EngineBuild::User) {
    // User builds offer no developer tools and no testing hooks.
    QByteArrayList kept;
    for (const QByteArray& part : flags.split(' ')) {
      if (!part.startsWith("--remote-debugging") && !is_testing_hook(part)) kept.push_back(part);
    }
    flags = kept.join(' ');
  }
  return flags.trimmed();
}

void append_engine_flags() {
#if defined(TAVO_TEST_BUILD) || defined(TAVO_DEV_BUILD)
  constexpr EngineBuild build = EngineBuild::Test;
#else
  constexpr EngineBuild build = EngineBuild::User;
  qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
#endif
  const QByteArray flags = engine_flags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), build);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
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
