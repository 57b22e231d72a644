// Notifications against a fake freedesktop notification service that this test registers on the
// session bus (scripts/with-display.sh gives the tests a private one).
#include "qt_test_app.h"
#include "services_test.h"
#include "platform/notifier.h"
#include "shell/services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Stands in for the desktop's notification service and records what arrives, so a test can compare
// it with what it sent. Calls are matched by slot name, argument types and the interface name in
// Q_CLASSINFO, so changing any of these makes the fake unreachable for the notifier.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString app, summary, body;
    int timeout = 0;
  };
  QList<Shown> shown;
  // Starts with plain text bodies only; the escaping test appends to this list between two calls.
  QStringList caps{QStringLiteral("body")};

 public slots:
  QStringList GetCapabilities() { return caps; }
  uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    Q_UNUSED(replacesId);
    Q_UNUSED(icon);
    Q_UNUSED(actions);
    Q_UNUSED(hints);
    shown.append({appName, summary, body, timeout});
    // The reply is the notification's id. Taking the size after the append gives 1 for the first
    // call and 2 for the second, and never 0, which the protocol does not allow as an id.
    return static_cast<uint>(shown.size());
  }
};

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // GTEST_SKIP returns from SetUp at once and the test body is not run.
    if (!bus || !*bus) GTEST_SKIP() << "needs the private session bus of scripts/with-display.sh";
    tavo::test::qt_app();
    // The process id keeps test programs that share a bus from claiming the same name.
    service_ = QStringLiteral("com.tavo_doroz.test.Notifications%1").arg(::getpid());
  }
  void TearDown() override {
    // The name is given up after each test, so that ShowWithoutAServiceFails finds no owner
    // whatever ran before it.
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    bus.unregisterService(service_);
    tavo::shutdown_shell_services();
  }
  bool registerFake() {
    auto bus = QDBusConnection::sessionBus();
    // The object is exported before the name is claimed, so a caller that can find the name also
    // finds the object. If the export fails, && leaves the name unclaimed. The slots are not
    // marked scriptable, which is why ExportAllSlots is needed.
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake_,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(service_);
  }
  void registerServices() {
    tavo::ServicesConfig config;
    config.configDir = "/tmp/tavo-notifier-test-" + std::to_string(::getpid());
    config.sqlPreload.clear();
    // Directs the notifier to the name registerFake() claims. The call works without the fake too,
    // which the last two tests use.
    config.notificationService = service_.toStdString();
    tavo::register_shell_services(config);
  }
  QString service_;
  FakeNotifications fake_;
};

TEST_F(NotifierTest, ShowReachesTheNotificationService) {
  ASSERT_TRUE(registerFake());
  registerServices();
  auto a = tavo::test::call_service("notification.show", {{"title", "Tavo Doroz"}, {"body", "\"Bayar listrik\" udah lewat deadline"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(a.value.is_null());
  ASSERT_EQ(fake_.shown.size(), 1);
  EXPECT_EQ(fake_.shown[0].app, "Tavo Doroz");
  EXPECT_EQ(fake_.shown[0].summary, "Tavo Doroz");
  EXPECT_EQ(fake_.shown[0].body, "\"Bayar listrik\" udah lewat deadline");
  // A timeout of -1 leaves the expiry to the notification service.
  EXPECT_EQ(fake_.shown[0].timeout, -1);
}

TEST_F(NotifierTest, BodyMarkupIsEscapedOnlyForAServiceThatReadsMarkup) {
  ASSERT_TRUE(registerFake());
  registerServices();
  const std::string body = "<a href=\"https://x.test\">Bayar</a> & <b>listrik</b>";
  ASSERT_TRUE(tavo::test::call_service("notification.show", {{"title", "Tavo <Doroz>"}, {"body", body}}).ok);
  // The capability changes after a notification was already shown, so the second body comes out
  // escaped only if the notifier does not hold on to the first answer.
  fake_.caps << QStringLiteral("body-markup");
  ASSERT_TRUE(tavo::test::call_service("notification.show", {{"title", "Tavo <Doroz>"}, {"body", body}}).ok);
  ASSERT_EQ(fake_.shown.size(), 2);
  EXPECT_EQ(fake_.shown[0].body, QString::fromStdString(body));
  EXPECT_EQ(fake_.shown[1].body, "&lt;a href=&quot;https://x.test&quot;&gt;Bayar&lt;/a&gt; &amp; &lt;b&gt;listrik&lt;/b&gt;");
  EXPECT_EQ(fake_.shown[1].summary, "Tavo <Doroz>");  // the summary is plain text for every service
}

// No fake is registered here: the permission answers must not depend on a running service.
TEST_F(NotifierTest, PermissionCountsAsGranted) {
  registerServices();
  EXPECT_EQ(tavo::test::call_service("notification.is_permission_granted", nlohmann::json::object()).value, true);
  EXPECT_EQ(tavo::test::call_service("notification.permission_state", nlohmann::json::object()).value, "granted");
  EXPECT_EQ(tavo::test::call_service("notification.request_permission", nlohmann::json::object()).value, "granted");
}

TEST_F(NotifierTest, ShowWithoutAServiceFails) {
  registerServices();  // nobody owns the service name
  auto a = tavo::test::call_service("notification.show", {{"title", "Tavo Doroz"}, {"body", "x"}});
  EXPECT_FALSE(a.ok);
  // rfind with position 0 can match only at the start, so it gives 0 when the text has this
  // prefix. The rest of the message stays unchecked.
  EXPECT_EQ(a.value.get<std::string>().rfind("Notifikasi gagal ditampilkan: ", 0), 0u) << a.value;
  auto missing = tavo::test::call_service("notification.show", {{"body", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `title` for command `notification.show`: command notification.show missing required key title");
}

}  // namespace

#include "notifier_test.moc"
