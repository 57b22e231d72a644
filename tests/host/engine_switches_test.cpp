#include "lib/engine_switches.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

namespace {

using tavo::EngineBuild;
using tavo::engine_flags;

int count_of(const QByteArray& flags, const QByteArray& part) {
  int n = 0;
  for (const QByteArray& p : flags.split(' ')) n += p == part ? 1 : 0;
  return n;
}

bool holds_text(const QByteArray& flags, const QByteArray& text) { return flags.contains(text); }

const char* name_of(EngineBuild b) { return b == EngineBuild::User ? "user build" : "test build"; }

// What the program ships: the user build offers its pages no testing hook of the script engine,
// whatever line it is given (a restart hands on the environment of the version that restarted,
// an older one's included), and no developer tools; everything else of the line is kept.
TEST(EngineSwitches, TheUserBuildOffersPagesNoTestingHooks) {
  struct Case {
    QByteArray given;
    QByteArrayList kept;  // switches of `given` the user build keeps
  } cases[] = {
      {"", {}},
      {"--disable-gpu", {"--disable-gpu"}},
      {"--disable-gpu --js-flags=--expose-gc", {"--disable-gpu"}},
      {"--js-flags=--expose_gc", {}},
      {"--js-flags=--expose-gc-as=collect --disable-gpu", {"--disable-gpu"}},
      {"--js-flags=--max-old-space-size=64", {"--js-flags=--max-old-space-size=64"}},
      {"--remote-debugging-port=9222 --disable-gpu", {"--disable-gpu"}},
  };
  for (const Case& c : cases) {
    const QByteArray out = engine_flags(c.given, EngineBuild::User);
    SCOPED_TRACE(c.given.toStdString() + " -> " + out.toStdString());
    EXPECT_FALSE(holds_text(out, "expose-gc") || holds_text(out, "expose_gc"));
    EXPECT_FALSE(holds_text(out, "--remote-debugging"));
    for (const QByteArray& k : c.kept) EXPECT_EQ(count_of(out, k), 1) << k.toStdString();
    EXPECT_EQ(count_of(out, "--disable-renderer-backgrounding"), 1);
    // set twice (a restart passes its environment on): the same line
    EXPECT_EQ(engine_flags(out, EngineBuild::User), out);
  }
}

// Hidden windows keep their timers in every build, once; a test or development build keeps the
// caller's own switches as they are (a measurement may hand the engine switches of its own) and
// adds no script-engine switch of its own.
TEST(EngineSwitches, EveryBuildKeepsHiddenPagesRunningAndAddsNoScriptSwitch) {
  for (EngineBuild build : {EngineBuild::User, EngineBuild::Test}) {
    for (const QByteArray& given : {QByteArray(""), QByteArray("--disable-gpu"),
                                    QByteArray("--disable-gpu --disable-renderer-backgrounding")}) {
      const QByteArray out = engine_flags(given, build);
      SCOPED_TRACE(std::string(name_of(build)) + ": " + given.toStdString() + " -> " + out.toStdString());
      for (const char* f : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                            "--disable-backgrounding-occluded-windows"}) {
        EXPECT_EQ(count_of(out, f), 1) << f;
      }
      EXPECT_FALSE(holds_text(out, "--js-flags"));
      EXPECT_EQ(engine_flags(out, build), out);
    }
  }
  const QByteArray own = "--remote-debugging-port=9222 --js-flags=--expose-gc";
  const QByteArray out = engine_flags(own, EngineBuild::Test);
  EXPECT_EQ(count_of(out, "--remote-debugging-port=9222"), 1) << out.toStdString();
  EXPECT_EQ(count_of(out, "--js-flags=--expose-gc"), 1) << out.toStdString();
}

// The program's own build, as started: the environment then holds the line for its kind.
TEST(EngineSwitches, TheProgramSetsTheLineOfItsOwnBuild) {
  const char* names[] = {"QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND", "QT_XCB_GL_INTEGRATION",
                         "QTWEBENGINE_REMOTE_DEBUGGING"};
  QByteArray saved[4];
  bool had[4];
  for (int i = 0; i < 4; ++i) {
    had[i] = qEnvironmentVariableIsSet(names[i]);
    saved[i] = qgetenv(names[i]);
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  tavo::append_engine_flags();
  const QByteArray out = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (int i = 0; i < 4; ++i) {
    if (had[i]) qputenv(names[i], saved[i]);
    else qunsetenv(names[i]);
  }
#if defined(TAVO_TEST_BUILD) || defined(TAVO_DEV_BUILD)
  EXPECT_EQ(out, engine_flags("--disable-gpu", EngineBuild::Test));
#else
  EXPECT_EQ(out, engine_flags("--disable-gpu", EngineBuild::User));
#endif
}

}  // namespace
