// The web engine's switches, set in the environment before the QApplication exists: hidden windows
// keep their timers, pages may ask for a garbage collection, user builds offer no developer tools,
// and software frames are composited in software.
#pragma once

#include <QByteArray>

namespace tavo {

void append_engine_flags();

// True when the engine's switches turn its GPU use off ("--disable-gpu" as a switch of its own).
bool uses_software_frames(const QByteArray& flags);

}  // namespace tavo
