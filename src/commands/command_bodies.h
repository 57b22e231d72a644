// The bodies of the program's own commands, called by the dispatcher once it has decoded the
// arguments. Window and fox commands never fail toward the page; the others answer a value or an
// error text meant for the user.
#pragma once

#include "core/app_handle.h"
#include "core/command_call.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo {

// Window commands.
void open_main(AppHandle& app);
void open_quick_add(AppHandle& app);
void close_quick_add(AppHandle& app);
void open_chat(AppHandle& app);
void close_chat(AppHandle& app);

// Fox commands.
void show_fox(AppHandle& app, bool visible);
void set_fox_size(AppHandle& app, double width, double height);
bool is_fox_visible(AppHandle& app);

// Workspace files.
CommandAnswer fs_list(const std::string& base, const std::optional<std::string>& rel);
CommandAnswer fs_read(const std::string& base, const std::string& rel, std::optional<uint64_t> maxBytes);
CommandAnswer fs_write(const std::string& base, const std::string& rel, const std::string& content,
                       std::optional<bool> append);
CommandAnswer fs_delete(const std::string& base, const std::string& rel);

// Git evidence and the active window.
CommandAnswer scan_git_repo(const std::string& path, uint32_t sinceHours);
nlohmann::ordered_json active_window();

// Task commands: these run on the task runtime, off the event-loop thread.
CommandAnswer http_get(const std::string& url, std::optional<uint64_t> maxBytes, std::optional<uint64_t> timeoutMs,
                       const std::optional<std::string>& accept);
CommandAnswer run_shell(const std::string& command, const std::optional<std::string>& cwd,
                        std::optional<uint64_t> timeoutMs);
// git with an argument list and no shell, treated as run_shell treats its process.
CommandAnswer run_git_command(const std::vector<std::string>& args, const std::optional<std::string>& cwd);
CommandAnswer tg_send_file(const std::string& token, int64_t chatId, const std::string& folder,
                           const std::string& name);

}  // namespace tavo
