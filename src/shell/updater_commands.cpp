// The updater.* shell commands: each runs off the GUI thread and answers on the event loop.
#include "core/app_handle.h"
#include "core/command_args.h"
#include "core/shell_commands.h"
#include "platform/program_file.h"
#include "shell/updater.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace tavo::updater {
namespace {

// Runs `fn` on the event-loop thread when there is one, so events and the answer reach the page in
// the order they were made; without an application (unit tests) it runs at once.
void on_event_loop(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void answer_later(const CommandCall& call, CommandAnswer answer) {
  auto fn = call.answer;
  on_event_loop([fn, answer = std::move(answer)]() mutable { fn(std::move(answer)); });
}

// The sink that forwards progress to the calling window, tagged with the page's channel id.
ProgressSink progress_to(const CommandCall& call, const nlohmann::json& args) {
  nlohmann::json id = nullptr;
  if (const nlohmann::json* given = CommandArgs(call.name, args).find("id");
      given && (given->is_string() || given->is_number_integer())) {
    id = *given;
  }
  AppHandle* app = call.app;
  std::string label = call.windowLabel;
  return [app, label, id](const Progress& p) {
    if (!app) return;
    nlohmann::json payload = {{"id", id}, {"event", p.event}, {"data", p.data}};
    on_event_loop([app, label, payload] { app->emitTo(label, kProgressEvent, payload); });
  };
}

template <typename Fn>
void off_thread(const CommandCall& call, const nlohmann::json& args, Fn fn) {
  std::thread([call, args, fn]() mutable { fn(call, args); }).detach();
}

}  // namespace

void register_commands() {
  // Fix the program path before anything can replace the file, and drop downloads that an ended
  // instance left half-way.
  remove_stale_downloads(platform::running_executable_path());
  auto& reg = ShellCommandRegistry::instance();
  reg.add("updater.check", [](const CommandCall& call, const nlohmann::json& args) {
    off_thread(call, args, [](const CommandCall& c, const nlohmann::json&) {
      auto r = instance().check();
      answer_later(c, r.ok ? CommandAnswer::success(r.value) : CommandAnswer::failure(r.error));
    });
  });
  reg.add("updater.download", [](const CommandCall& call, const nlohmann::json& args) {
    off_thread(call, args, [](const CommandCall& c, const nlohmann::json& a) {
      auto err = instance().download(progress_to(c, a));
      answer_later(c, err.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(err));
    });
  });
  reg.add("updater.install", [](const CommandCall& call, const nlohmann::json& args) {
    off_thread(call, args, [](const CommandCall& c, const nlohmann::json&) {
      auto err = instance().install();
      answer_later(c, err.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(err));
    });
  });
  reg.add("updater.download_and_install", [](const CommandCall& call, const nlohmann::json& args) {
    off_thread(call, args, [](const CommandCall& c, const nlohmann::json& a) {
      auto err = instance().download(progress_to(c, a));
      if (err.empty()) err = instance().install();
      answer_later(c, err.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(err));
    });
  });
}

}  // namespace tavo::updater
