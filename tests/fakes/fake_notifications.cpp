// A fake freedesktop notification service for the end-to-end tests: owns a bus name on the session
// bus (default org.freedesktop.Notifications) and writes every Notify call as one JSON line
// {"app", "summary", "body"} to the file given, until it is ended.
//   fake_notifications <record-file> [bus-name]
// Prints "ready" once the name is owned. While another program holds the name it waits in the bus's
// queue for it (saying on stderr who holds it) and takes it as soon as that program lets it go; it
// exits with 2 when it cannot ask for the name at all. It ends with the process that started it, so
// that a test that is ended early leaves no fake holding the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotifications(QString path) : path_(std::move(path)) {}

 public slots:
  uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    QFile f(path_);
    if (f.open(QIODevice::Append | QIODevice::Text)) {
      QJsonObject o{{"app", appName}, {"summary", summary}, {"body", body}};
      f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
    }
    return ++count_;
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
  void CloseNotification(uint) {}
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("tavo-tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
  }

 private:
  QString path_;
  uint count_ = 0;
};

/** The command line of a process, its arguments joined by spaces ("" when it cannot be read). */
static QString commandLine(uint pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLocal8Bit(f.readAll()).replace(QChar(0), QChar(' ')).trimmed();
}

int main(int argc, char** argv) {
  // Ends with the process that started it (when that one is already gone, at once).
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 1;
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_notifications <record-file> [bus-name]\n");
    return 1;
  }
  const QString name = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("org.freedesktop.Notifications");
  FakeNotifications fake(QString::fromLocal8Bit(argv[1]));
  auto bus = QDBusConnection::sessionBus();
  QDBusConnectionInterface* names = bus.interface();
  if (!names || !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots)) {
    std::fprintf(stderr, "cannot use the session bus\n");
    return 2;
  }
  bool ready = false;
  const auto sayReady = [&ready] {
    if (ready) return;
    ready = true;
    std::printf("ready\n");
    std::fflush(stdout);
  };
  const QString self = bus.baseService();
  QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &app,
                   [self, sayReady](const QString&, const QString&, const QString& owner) {
                     if (owner == self) sayReady();
                   });
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> asked =
      names->registerService(name, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
  if (!asked.isValid()) {
    std::fprintf(stderr, "cannot ask for %s on the session bus: %s\n", qPrintable(name), qPrintable(asked.error().message()));
    return 2;
  }
  if (asked.value() == QDBusConnectionInterface::ServiceRegistered) {
    sayReady();
  } else if (asked.value() == QDBusConnectionInterface::ServiceQueued) {
    const QDBusReply<uint> pid = names->servicePid(name);
    const QString holder = pid.isValid() ? QStringLiteral("process %1 (%2)").arg(pid.value()).arg(commandLine(pid.value()))
                                         : QStringLiteral("a program that has let it go since");
    std::fprintf(stderr, "waiting for %s, held by %s\n", qPrintable(name), qPrintable(holder));
    std::fflush(stderr);
  } else {
    std::fprintf(stderr, "the session bus refused %s\n", qPrintable(name));
    return 2;
  }
  return app.exec();
}

#include "fake_notifications.moc"
