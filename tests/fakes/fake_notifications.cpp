// A fake freedesktop notification service for the end-to-end tests: owns a bus name on the session
// bus (default org.freedesktop.Notifications) and writes every Notify call as one JSON line
// {"app", "summary", "body"} to the file given, until it is ended.
//   fake_notifications <record-file> [bus-name]
// Prints "ready" once the name is owned, or exits with 2 when it cannot get it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <cstdio>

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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_notifications <record-file> [bus-name]\n");
    return 1;
  }
  const QString name = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("org.freedesktop.Notifications");
  FakeNotifications fake(QString::fromLocal8Bit(argv[1]));
  auto bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(name)) {
    std::fprintf(stderr, "cannot own %s on the session bus\n", qPrintable(name));
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "fake_notifications.moc"
