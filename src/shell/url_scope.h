// The URL scope of the pages' HTTP fetch bridge: plain http only to "localhost" and "127.0.0.1"
// (any port), https to those and to any other host. URLs carrying a user name or password are
// refused (as a browser's fetch refuses them). The URL is read by the same parser that the transfer
// uses, so what is checked is what gets connected to.
#pragma once

#include <string>

namespace tavo {

bool fetch_url_allowed(const std::string& url);

// The refusal text for a URL outside the scope.
std::string fetch_url_refused_text(const std::string& url);

}  // namespace tavo
