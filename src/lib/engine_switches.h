// The web engine's switches, set in the environment before the QApplication exists: hidden windows
// keep their timers, user builds offer no developer tools and no script-engine testing hooks, and
// software frames are composited in software.
#pragma once

#include <QByteArray>

namespace tavo {

// Which build the switches are for: the user build (`make build`, `make run`), or a test or
// development build (which may keep the caller's developer switches).
enum class EngineBuild { User, Test };

// The engine's switch line for `given` (what QTWEBENGINE_CHROMIUM_FLAGS held at start) in `build`.
QByteArray engine_flags(const QByteArray& given, EngineBuild build);

// Sets QTWEBENGINE_CHROMIUM_FLAGS (and, for software frames, the scene graph's backend) for this
// program's own build.
void append_engine_flags();

// True when the engine's switches turn its GPU use off ("--disable-gpu" as a switch of its own).
bool uses_software_frames(const QByteArray& flags);

}  // namespace tavo
