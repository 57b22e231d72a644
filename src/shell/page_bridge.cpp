/*
 * Takes command calls from a window's page, checks them and passes them to the program's own
 * handler or to the shell command registry. Both call and post build a CommandCall and hand it to
 * route, which answers every refusal through the call's own answer function. For call, that
 * function is wrapped so that one answer at most reaches the page, on the GUI thread, and only
 * while the document that asked is still loaded.
 */
#include "shell/page_bridge.h"

#include "config/app_config.h"
#include "core/app_handle.h"
#include "core/shell_commands.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <exception>
#include <memory>

namespace tavo {

namespace {

// Runs `fn` at once when already on the GUI thread and queues it otherwise. Without an application
// object `fn` is dropped, so an answer given then is lost.
void on_gui_thread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    fn();
  } else {
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  }
}

// Shared by all copies of one answer function. When the last copy goes away unused, the destructor
// sends a failure, so the page isn't left waiting.
struct AnswerState {
  std::function<void(CommandAnswer)> deliver;
  std::atomic<bool> done{false};
  void send(CommandAnswer a) {
    // The atomic exchange lets one caller through even when two threads answer together; later
    // answers are dropped.
    if (done.exchange(true)) return;
    auto d = std::move(deliver);
    // The queued function owns `deliver` and the answer and doesn't refer to this object, which
    // may be in the middle of its destructor.
    on_gui_thread([d = std::move(d), a = std::move(a)]() mutable { d(std::move(a)); });
  }
  ~AnswerState() {
    if (!done.load()) send(CommandAnswer::failure("The command ended without an answer"));
  }
};

}  // namespace

bool json_nested_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside strings don't count, and an escaped quote doesn't end the string. With limit
    // 1, {"a":"[["} passes, while {"a":[1]} reaches depth 2 and returns true.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the unsigned depth below zero, where it would wrap
        // to a huge number.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::function<void(CommandAnswer)> answer_once(std::function<void(CommandAnswer)> deliver) {
  auto state = std::make_shared<AnswerState>();
  state->deliver = std::move(deliver);
  return [state](CommandAnswer a) { state->send(std::move(a)); };
}

PageBridge::PageBridge(std::string label, AppHandle* app, const WindowCapabilities* caps,
                       PlainCommandHandler plainCommands, QObject* parent)
    : QObject(parent), label_(std::move(label)), app_(app), caps_(caps), plainCommands_(std::move(plainCommands)) {}

void PageBridge::pushEvent(const std::string& event, const std::string& payloadJson) {
  emit hostEvent(QString::fromStdString(event), QString::fromStdString(payloadJson));
}

std::function<void(CommandAnswer)> PageBridge::makeAnswer(const QString& id) {
  QPointer<PageBridge> self(this);
  // The generation is remembered at call time. If a call starts in generation 3 and newDocument
  // makes it 4, the late answer is dropped.
  const uint64_t gen = generation_;
  return answer_once([self, gen, id](CommandAnswer a) {
    // A page that reloaded meanwhile never gets the old page's answers.
    if (!self || self->generation_ != gen) return;
    emit self->answer(id, a.ok, QString::fromStdString(a.takeText()));
  });
}

void PageBridge::call(const QString& id, const QString& name, const QString& argsJson) {
  CommandCall c;
  c.name = name.toStdString();
  // Empty text isn't valid JSON and route would refuse it for shell commands, so no arguments
  // means an empty object.
  c.argsJson = argsJson.isEmpty() ? std::string("{}") : argsJson.toStdString();
  c.windowLabel = label_;
  c.app = app_;
  c.answer = makeAnswer(id);
  route(std::move(c));
}

void PageBridge::post(const QString& name, const QString& argsJson) {
  CommandCall c;
  c.name = name.toStdString();
  c.argsJson = argsJson.isEmpty() ? std::string("{}") : argsJson.toStdString();
  c.answer = [](CommandAnswer) {};
  route(std::move(c));
}

void PageBridge::setPosted(const QStringList& nameAndArgs) {
  if (nameAndArgs.size() == 2) post(nameAndArgs[0], nameAndArgs[1]);
}

void PageBridge::route(CommandCall c) {
  // Copied, like the name further down, because `c` is moved into plainCommands_ and can't be read
  // afterwards. The label and app are overwritten here, whatever the caller had put in them.
  auto answer = c.answer;
  c.windowLabel = label_;
  c.app = app_;
  // Every later step (decoding, copying, printing an event's payload) walks the arguments
  // recursively: a deep enough nesting would overflow the stack. Refused before anything reads them.
  if (json_nested_deeper_than(c.argsJson, kMaxArgsDepth)) {
    answer(CommandAnswer::failure("invalid arguments for command " + c.name + ": nested deeper than " +
                                  std::to_string(kMaxArgsDepth) + " levels"));
    return;
  }
  if (c.name.find('.') == std::string::npos) {
    // The program's own commands.
    const std::string name = c.name;
    bool taken = false;
    try {
      if (plainCommands_) taken = plainCommands_(std::move(c));
    } catch (const std::exception& e) {
      answer(CommandAnswer::failure(e.what()));
      return;
    }
    // False means nobody took the call, so it is answered here; a handler that takes it must
    // answer it itself.
    if (!taken) answer(CommandAnswer::failure(command_not_found_text(name)));
    return;
  }
  // A command of the shell or of one of its services: the caller must be granted it.
  if (caps_) {
    // Grants are checked before the lookup, so a refused command never reaches its handler.
    if (auto refusal = caps_->refusal(c.name, label_)) {
      answer(CommandAnswer::failure(*refusal));
      return;
    }
  }
  ShellCommandHandler handler = ShellCommandRegistry::instance().find(c.name);
  if (!handler) {
    answer(CommandAnswer::failure(command_not_found_text(c.name)));
    return;
  }
  // With exceptions turned off, bad JSON comes back as a discarded value.
  nlohmann::json args = nlohmann::json::parse(c.argsJson, nullptr, false);
  if (args.is_discarded()) {
    answer(CommandAnswer::failure("invalid arguments for command " + c.name + ": not JSON"));
    return;
  }
  // A handler may keep the answer and use it later. If it throws after answering, the wrapper made
  // in makeAnswer ignores this second answer.
  try {
    handler(c, args);
  } catch (const std::exception& e) {
    answer(CommandAnswer::failure(e.what()));
  }
}

}  // namespace tavo
