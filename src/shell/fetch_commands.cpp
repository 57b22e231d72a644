// http.fetch and http.fetch_cancel: the page's fetch over the HTTP fetch bridge.
#include "core/shell_commands.h"
#include "shell/fetch_bridge.h"
#include "core/command_args.h"
#include "shell/service_commands.h"

#include <algorithm>

namespace tavo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

FetchRequest fetch_request(const CommandCall& call, const json& args) {
  const CommandArgs a(call.name, args);
  FetchRequest r;
  r.url = a.text("url");
  r.method = a.optText("method").value_or("GET");
  if (const json* h = a.find("headers"); h && !h->is_null()) {
    if (h->is_object()) {
      for (const auto& [name, value] : h->items()) {
        if (!value.is_string()) a.fail("headers", "header values must be strings");
        r.headers.emplace_back(name, value.get<std::string>());
      }
    } else if (h->is_array()) {
      for (const auto& pair : *h) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          a.fail("headers", "expected [name, value] pairs of strings");
        r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    } else {
      a.fail("headers", "expected an object");
    }
  }
  r.body = a.optText("body");
  if (const json* t = a.find("timeoutMs"); t && !t->is_null()) {
    const double ms = t->is_number() ? t->get<double>() : -1;
    if (!(ms >= 0)) a.fail("timeoutMs", "expected a number of milliseconds");
    // Anything beyond a year is no limit worth keeping (and would overflow the conversion); a
    // positive limit below a millisecond is one millisecond, not none.
    r.timeoutMs = ms > 3.1536e10 ? 0 : ms > 0 ? std::max<int64_t>(1, static_cast<int64_t>(ms)) : 0;
  }
  return r;
}

// The page's request id, keyed by the calling window; empty when the call names none.
std::string fetch_key(const CommandCall& call, const json& args, bool required) {
  const CommandArgs a(call.name, args);
  const json* rid = a.find("rid");
  if (!rid || rid->is_null()) {
    if (required) a.missing("rid");
    return {};
  }
  if (!rid->is_string() && !rid->is_number_integer() && !rid->is_number_unsigned())
    a.fail("rid", "expected an integer or a string");
  return call.windowLabel + "\n" + rid->dump();
}

// The response headers in the order they arrived.
ordered_json headers_json(const std::vector<std::pair<std::string, std::string>>& headers) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

}  // namespace

void register_fetch_commands() {
  auto& reg = ShellCommandRegistry::instance();
  reg.add("http.fetch", [](const CommandCall& c, const json& a) {
    FetchRequest request = fetch_request(c, a);
    const std::string key = fetch_key(c, a, false);
    auto answer = c.answer;
    const bool started = FetchBridge::instance().start(key, std::move(request), [answer](bool ok, FetchResponse r, std::string error) {
      if (!ok) {
        answer(CommandAnswer::failure(std::move(error)));
        return;
      }
      answer(CommandAnswer::success(
          ordered_json{{"status", r.status}, {"url", r.url}, {"headers", headers_json(r.headers)}, {"body", std::move(r.body)}}));
    });
    if (!started) answer(CommandAnswer::failure("request id already in use"));
  });
  reg.add("http.fetch_cancel", [](const CommandCall& c, const json& a) {
    const std::string key = fetch_key(c, a, true);
    FetchBridge::instance().cancel(key);  // a request that already ended has nothing to cancel
    c.answer(CommandAnswer::success(nullptr));
  });
}

}  // namespace tavo
