// Notifications on Linux: org.freedesktop.Notifications.Notify on the session bus. The call is
// made asynchronously from the GUI thread; its reply (or error) finishes the show.
#ifndef _WIN32

#include "platform/notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QStringList>
#include <QVariantMap>

namespace tavo::platform {
namespace {

class DbusNotifier : public Notifier {
 public:
  DbusNotifier(std::string appName, std::string service) : appName_(std::move(appName)), service_(std::move(service)) {}

  // The desktop asks no permission of its own: notifications may always be sent.
  std::string permissionState() override { return "granted"; }
  std::string requestPermission() override { return "granted"; }

  void show(const std::string& title, const std::string& body, std::function<void(std::string)> done) override {
    auto* app = QCoreApplication::instance();
    if (!app) {
      done(notification_failed_text("no event loop"));
      return;
    }
    const QString appName = QString::fromStdString(appName_), service = QString::fromStdString(service_);
    const QString summary = QString::fromStdString(title), text = QString::fromStdString(body);
    QMetaObject::invokeMethod(
        app,
        [app, appName, service, summary, text, done] {
          QDBusConnection bus = QDBusConnection::sessionBus();
          if (!bus.isConnected()) {
            done(notification_failed_text("the D-Bus session bus is not available"));
            return;
          }
          // A service that reads markup in the body would turn a todo title such as "<a href=...>"
          // into a link: ask first, and send such a service the body with its markup characters escaped.
          QDBusMessage caps = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("GetCapabilities"));
          auto* capsWatcher = new QDBusPendingCallWatcher(bus.asyncCall(caps, 2000), app);
          QObject::connect(
              capsWatcher, &QDBusPendingCallWatcher::finished, app,
              [app, appName, service, summary, text, done](QDBusPendingCallWatcher* cw) {
                QDBusPendingReply<QStringList> capsReply = *cw;
                cw->deleteLater();
                const bool markup = !capsReply.isError() && capsReply.value().contains(QStringLiteral("body-markup"));
                QDBusConnection bus = QDBusConnection::sessionBus();
                QDBusMessage msg = QDBusMessage::createMethodCall(
                    service, QStringLiteral("/org/freedesktop/Notifications"),
                    QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
                msg << appName << QVariant::fromValue(uint(0)) << QString() << summary
                    << (markup ? text.toHtmlEscaped() : text) << QStringList() << QVariantMap() << int(-1);
                auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 10000), app);
                QObject::connect(watcher, &QDBusPendingCallWatcher::finished, app, [done](QDBusPendingCallWatcher* w) {
                  QDBusPendingReply<uint> reply = *w;
                  w->deleteLater();
                  if (reply.isError()) {
                    done(notification_failed_text(reply.error().message().toStdString()));
                  } else {
                    done({});
                  }
                });
              });
        },
        Qt::QueuedConnection);
  }

 private:
  std::string appName_;
  std::string service_;
};

}  // namespace

std::unique_ptr<Notifier> make_platform_notifier(const std::string& appName, const std::string& service) {
  return std::make_unique<DbusNotifier>(appName, service);
}

}  // namespace tavo::platform

#endif  // !_WIN32
