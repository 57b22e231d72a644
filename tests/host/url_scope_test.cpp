#include "shell/url_scope.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlScope, AllowedAndRefused) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      // plain http: loopback names only, any port
      {"http://localhost:20128/v1/chat/completions", true},
      {"http://localhost/", true},
      {"http://127.0.0.1:11434/api", true},
      {"http://LOCALHOST:8080/", true},  // host names are case-insensitive
      {"HTTP://127.0.0.1:1/", true},     // and so are schemes
      {"http://192.168.1.10:8080/", false},
      {"http://example.com/", false},
      {"http://localhost.evil.com/", false},
      {"http://127.0.0.1.nip.io/", false},
      {"http://localhost@evil.com/", false},      // user info: the host is evil.com
      {"http://localhost:80@evil.com/", false},
      {"http://evil.com#@localhost/", false},
      {"http://evil.com\\@localhost/", false},
      {"http://[::1]:8080/", false},              // IPv6 loopback is not in the scope
      {"http://user:pw@localhost:1/", false},     // credentials in a URL are refused
      {"http://localhost./", false},
      // https: any host
      {"https://api.telegram.org/bot123:abc/getMe", true},
      {"https://localhost:8443/", true},
      {"https://127.0.0.1:1/x", true},
      {"HTTPS://Example.COM/path?q=1", true},
      {"https://x@evil.com/", false},
      {"https://[::1]/", true},
      // other schemes and garbage
      {"ftp://localhost/", false},
      {"file:///etc/passwd", false},
      {"ws://localhost:1/", false},
      {"javascript:alert(1)", false},
      {"localhost:8080", false},
      {"//localhost/", false},
      {"", false},
      {"http://", false},
      {"http://local host/", false},
      {"http://localhost/\r\nX: y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tavo::fetch_url_allowed(c.url), c.allowed) << c.url;
}

TEST(UrlScope, RefusalText) {
  EXPECT_EQ(tavo::fetch_url_refused_text("http://10.0.0.1/x"),
            "url not allowed on the configured scope: http://10.0.0.1/x");
}

}  // namespace
