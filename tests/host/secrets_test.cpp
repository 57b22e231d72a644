// Runs against the real credential store: ctest runs inside scripts/with-display.sh, which starts a
// private D-Bus session with an unlocked gnome-keyring.
#include "qt_test_app.h"
#include "shell/secrets.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct Result {
  bool ok = false;
  std::string value;
};

class SecretWait {
 public:
  tavo::SecretDone done() {
    return [state = state_](bool ok, std::string v) {
      std::lock_guard lock(state->mutex);
      state->result = Result{ok, std::move(v)};
    };
  }
  Result wait(int timeoutMs = 15000) {
    tavo::test::pump_until(
        [&] {
          std::lock_guard lock(state_->mutex);
          return state_->result.has_value();
        },
        timeoutMs);
    std::lock_guard lock(state_->mutex);
    return state_->result.value_or(Result{false, "<no answer in time>"});
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<Result> result;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

Result protect(const tavo::SecretStore& s, const std::string& key, const std::string& value) {
  SecretWait w;
  s.protect(key, value, w.done());
  return w.wait();
}

Result unprotect(const tavo::SecretStore& s, const std::string& key, const std::string& stored) {
  SecretWait w;
  s.unprotect(key, stored, w.done());
  return w.wait();
}

bool have_session_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

const std::string kService = "com.tavo-doroz.app.test-" + std::to_string(::getpid());

TEST(Secrets, ProtectAndUnprotectRoundTrip) {
  if (!have_session_bus()) GTEST_SKIP() << "needs the private session bus of scripts/with-display.sh";
  tavo::test::qt_app();
  tavo::SecretStore store(kService);
  const std::string secret = "sk-test-Ω-" + std::to_string(::getpid());
  auto p = protect(store, "llm.apiKey", secret);
  ASSERT_TRUE(p.ok) << p.value;
  EXPECT_EQ(p.value, "keyring:v1:llm.apiKey");
  EXPECT_EQ(p.value.find(secret), std::string::npos);
  auto u = unprotect(store, "llm.apiKey", p.value);
  ASSERT_TRUE(u.ok) << u.value;
  EXPECT_EQ(u.value, secret);

  // A second write replaces the first.
  ASSERT_TRUE(protect(store, "llm.apiKey", "second").ok);
  EXPECT_EQ(unprotect(store, "llm.apiKey", "keyring:v1:llm.apiKey").value, "second");

  // An empty value is kept as it stands and the old secret is gone from the store.
  auto e = protect(store, "llm.apiKey", "");
  ASSERT_TRUE(e.ok) << e.value;
  EXPECT_EQ(e.value, "");
  auto gone = unprotect(store, "llm.apiKey", "keyring:v1:llm.apiKey");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "Rahasia llm.apiKey tidak ditemukan di penyimpanan kunci sistem.");
}

TEST(Secrets, PlainStoredTextsAndKeyRules) {
  tavo::test::qt_app();
  tavo::SecretStore store(kService);
  // Texts that are not references (the empty seed, a value written before protection) read as they stand.
  EXPECT_EQ(unprotect(store, "telegram.botToken", "").value, "");
  EXPECT_EQ(unprotect(store, "telegram.botToken", "123:plain").value, "123:plain");
  // Only the two secret settings go to the store.
  auto r = protect(store, "llm.baseUrl", "http://localhost:1/v1");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Kunci rahasia tidak dikenal: llm.baseUrl");
  // A reference made for one key does not read another key's secret.
  r = unprotect(store, "telegram.botToken", "keyring:v1:llm.apiKey");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Referensi rahasia tidak cocok dengan kunci telegram.botToken.");
}

// Half of the next test: runs only in the child process started without a session bus (disabled,
// so that a normal run leaves it out).
TEST(Secrets, DISABLED_ChildWithoutKeyring) {
  if (!std::getenv("TAVO_SECRETS_CHILD")) GTEST_SKIP() << "runs as the child of ProtectFailsWithoutKeyring";
  tavo::test::qt_app();
  tavo::SecretStore store(kService);
  auto r = protect(store, "telegram.botToken", "123456:never-plain");
  std::printf("protect-ok=%d\nprotect-text=%s\n", r.ok ? 1 : 0, r.value.c_str());
  EXPECT_FALSE(r.ok);
}

TEST(Secrets, ProtectFailsWithoutKeyring) {
  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  env.remove("DISPLAY");  // no bus can be auto-launched either
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TAVO_SECRETS_CHILD", "1");
  env.insert("XDG_RUNTIME_DIR", "/nonexistent-tavo-runtime");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  char exe[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  child.start(QString::fromLocal8Bit(exe), {"--gtest_also_run_disabled_tests", "--gtest_filter=Secrets.DISABLED_ChildWithoutKeyring"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const std::string out = child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out;
  EXPECT_NE(out.find("protect-ok=0"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("protect-text=") + tavo::kNoSecretStoreText), std::string::npos) << out;
  EXPECT_EQ(out.find("protect-text=keyring:"), std::string::npos) << out;
}

}  // namespace
