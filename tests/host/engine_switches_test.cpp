#include "lib/engine_switches.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

namespace {

// Sets the engine's switches from `given` and gives what the environment then holds; the
// variables the call touches are put back afterwards.
QByteArray flags_after(const QByteArray& given) {
  const char* names[] = {"QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND", "QT_XCB_GL_INTEGRATION"};
  QByteArray saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    had[i] = qEnvironmentVariableIsSet(names[i]);
    saved[i] = qgetenv(names[i]);
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", given);
  tavo::append_engine_flags();
  QByteArray out = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (int i = 0; i < 3; ++i) {
    if (had[i]) qputenv(names[i], saved[i]);
    else qunsetenv(names[i]);
  }
  return out;
}

int count_of(const QByteArray& flags, const QByteArray& part) {
  int n = 0;
  for (const QByteArray& p : flags.split(' ')) n += p == part ? 1 : 0;
  return n;
}

TEST(EngineSwitches, PagesMayAskForACollectionUnlessTheCallerSetsScriptFlags) {
  struct Case {
    QByteArray given;
    QByteArray js_flags;  // the one --js-flags switch expected
  } cases[] = {
      {"", "--js-flags=--expose-gc"},
      {"--disable-gpu", "--js-flags=--expose-gc"},
      {"--js-flags=--max-old-space-size=64", "--js-flags=--max-old-space-size=64"},
      {"--disable-gpu --js-flags=--expose-gc", "--js-flags=--expose-gc"},
  };
  for (const Case& c : cases) {
    const QByteArray out = flags_after(c.given);
    SCOPED_TRACE(c.given.toStdString() + " -> " + out.toStdString());
    EXPECT_EQ(count_of(out, c.js_flags), 1);
    int js = 0;
    for (const QByteArray& p : out.split(' ')) js += p.startsWith("--js-flags=") ? 1 : 0;
    EXPECT_EQ(js, 1);
    EXPECT_EQ(count_of(out, "--disable-renderer-backgrounding"), 1);
  }
  // set twice (a restart passes its environment on): still one of each
  const QByteArray twice = flags_after(flags_after("--disable-gpu"));
  EXPECT_EQ(count_of(twice, "--js-flags=--expose-gc"), 1);
  EXPECT_EQ(count_of(twice, "--disable-gpu"), 1);
}

}  // namespace
