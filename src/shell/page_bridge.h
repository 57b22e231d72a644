// The page channel: one bridge object per window, published to that window's page over QWebChannel.
// The page calls `call(id, name, argsJson)`; the answer comes back as the `answer` signal with the
// same id. `post(name, argsJson)` runs a command whose answer nobody waits for (the fox's window
// moves, many a second): it goes the same way, through the same grants, and its answer is dropped.
// The page posts by writing the `posted` property ([name, argsJson]): the channel answers every
// method call, even one that returns nothing, but sends nothing back for a property write.
// The host knows the calling window from the bridge itself, never from the page.
// Host events reach the page as the `hostEvent` signal; the page filters them by name.
#pragma once

#include "core/command_call.h"
#include "shell/shell_hooks.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavo {

class AppHandle;
class WindowCapabilities;

class PageBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(QStringList posted READ posted WRITE setPosted NOTIFY postedChanged)

 public:
  // `plainCommands` answers the calls whose names have no dot (see shell_hooks.h).
  PageBridge(std::string label, AppHandle* app, const WindowCapabilities* caps, PlainCommandHandler plainCommands,
             QObject* parent = nullptr);

  QString label() const { return QString::fromStdString(label_); }

  // A new document starts in the window: answers still owed to the old one are dropped.
  void newDocument() { ++generation_; }

  // Pushes an event to the page (GUI thread only).
  void pushEvent(const std::string& event, const std::string& payloadJson);

  // Runs one call as if the page had made it; the answer goes to `done` on the GUI thread instead
  // of the page. Used by the host's own tests.
  void route(CommandCall call);

  Q_INVOKABLE void call(const QString& id, const QString& name, const QString& argsJson);
  Q_INVOKABLE void post(const QString& name, const QString& argsJson);

  // A post written as a property: [name, argsJson]; any other value is no post and runs nothing.
  // Reading it gives nothing.
  QStringList posted() const { return {}; }
  void setPosted(const QStringList& nameAndArgs);

 signals:
  void answer(const QString& id, bool ok, const QString& json);
  void hostEvent(const QString& event, const QString& payloadJson);
  // Never sent (the property holds nothing); the channel wants a signal for a property that is written.
  void postedChanged();

 private:
  std::function<void(CommandAnswer)> makeAnswer(const QString& id);

  std::string label_;
  AppHandle* app_;
  const WindowCapabilities* caps_;
  PlainCommandHandler plainCommands_;
  uint64_t generation_ = 0;
};

// How deeply the arguments of a call may nest arrays and objects (the argument object is level 1).
inline constexpr size_t kMaxArgsDepth = 256;

// True when the JSON text nests arrays and objects deeper than `limit` (a plain scan: no recursion,
// no parse; text that is not JSON at all is left to the parser).
bool json_nested_deeper_than(std::string_view text, size_t limit);

// Exactly-once delivery: wraps `deliver` (run on the GUI thread) so that the first answer wins, and a
// call whose handler drops its answer without using it still gets a failure.
std::function<void(CommandAnswer)> answer_once(std::function<void(CommandAnswer)> deliver);

}  // namespace tavo
