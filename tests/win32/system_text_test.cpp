// Text, folders and addresses on Windows: UTF-8 and UTF-16 both ways, the system's error texts, the
// user's configuration folder, the private data files and folders, and internet addresses.
#include "platform/net_address.h"
#include "platform/private_files.h"
#include "platform/user_folders.h"
#include "platform/wide_text_win32.h"
#include "win32_support.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using tavo::platform::IpAddress;
using tavo::platform::SocketAddress;
using namespace tavo::platform::win32;
using namespace tavo::win32test;
namespace fs = std::filesystem;

// Calls the platform layer's text, folder and address functions directly, without child processes.
// That layer speaks UTF-8 while Windows speaks UTF-16, so widen, narrow and utf8_of link the two
// sides in the comparisons. The private file functions answer an empty string for success and a
// message otherwise; the address functions refuse with an empty optional or a length of 0. Name
// resolution needs Winsock, which main starts before the tests run. The configuration folder test
// changes APPDATA for the whole process and puts it back at its end.
TEST(WideText, Utf8AndUtf16BothWaysWithBrokenInputReplaced) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  // The fox is one code point but two UTF-16 units (D83E DD8A) and four UTF-8 bytes, so lengths
  // differ on each side. The last row passes its length, because a null character inside the text
  // must not end it.
  const std::vector<Case> roundTrips{
      {"", L""},
      {"tugas", L"tugas"},
      {"sélesai ✓", L"s\u00e9lesai \u2713"},
      {"🦊 rubah", L"\U0001F98A rubah"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : roundTrips) {
    EXPECT_EQ(widen(c.utf8), c.utf16);
    EXPECT_EQ(narrow(c.utf16), c.utf8);
  }
  // Bytes that are no UTF-8, and a lone half of a surrogate pair, become U+FFFD.
  EXPECT_EQ(widen("a\xFF" "b"), L"a\uFFFDb");
  // C3 opens a sequence of two bytes that never gets its second; the cut sequence becomes one
  // replacement character.
  EXPECT_EQ(widen("\xC3"), L"\uFFFD");
  // These are the two halves of the fox above, each without its partner. EF BF BD is U+FFFD in
  // UTF-8.
  EXPECT_EQ(narrow(std::wstring{L'x', wchar_t(0xD83E)}), "x\xEF\xBF\xBD");
  EXPECT_EQ(narrow(std::wstring{wchar_t(0xDD8A), L'y'}), "\xEF\xBF\xBDy");
}

TEST(WideText, SystemErrorTextsWithoutTheLineBreak) {
  const std::string text = error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text.back(), ' ');
  // The system's own text, which ends with a line break.
  wchar_t raw[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                                 0, raw, 512, nullptr);
  // Makes sure that there is text besides the line break, and that the index n - 1 below is valid.
  ASSERT_GT(n, 2u);
  EXPECT_EQ(raw[n - 1], L'\n');
  // Adding the line break back must give the system's text exactly, so nothing but that ending was
  // removed.
  EXPECT_EQ(widen(text + "\r\n"), std::wstring(raw, n));
  // Windows keeps bit 29 for codes that applications define, so the system has no message for this
  // one. The fallback prints it in decimal: 0x20000000 + 0x123 = 536870912 + 291 = 536871203.
  EXPECT_EQ(error_text(0x2000'0123), "error 536871203");  // no text for it
}

TEST(UserFolders, ConfigHomeIsTheRoamingAppDataFolder) {
  const wchar_t* original = _wgetenv(L"APPDATA");
  ASSERT_NE(original, nullptr);
  // Copied at once, because the pointer leads into the C runtime's environment, which the calls
  // below change.
  const std::wstring saved = original;
  EXPECT_EQ(tavo::platform::config_home(), narrow(saved));
  // _wputenv_s changes both the C runtime's environment and that of the process, so the new value
  // is seen whichever of them is read.
  _wputenv_s(L"APPDATA", L"C:\\Users\\\u00c4d\u00e4 \u2713\\AppData\\Roaming");
  EXPECT_EQ(tavo::platform::config_home(), "C:\\Users\\Ädä ✓\\AppData\\Roaming");
  // In the Windows C runtime an empty value removes the variable, so this is the unset case.
  _wputenv_s(L"APPDATA", L"");
  EXPECT_EQ(tavo::platform::config_home(), "");
  // The checks since the first change are EXPECTs, which don't leave the test, so a failed one
  // still gets here.
  _wputenv_s(L"APPDATA", saved.c_str());
}

TEST(PrivateFiles, FoldersAreMadeFilesLeftAsTheyAreAndErrorsNamed) {
  TempDir dir(L"private");
  // Neither of the two levels exists yet, so the parent has to be made as well.
  const fs::path nested = dir.path() / L"Tavo \u2713" / L"data";
  EXPECT_EQ(tavo::platform::ensure_private_dir(utf8_of(nested)), "");
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(tavo::platform::ensure_private_dir(utf8_of(nested)), "");  // already there

  // Files inherit the folder's access list: nothing to do, and nothing made (SQLite makes the
  // database file itself).
  const fs::path db = nested / L"tavo.db";
  EXPECT_EQ(tavo::platform::make_file_private(utf8_of(db) + "-wal"), "");
  EXPECT_FALSE(fs::exists(utf8_of(db) + "-wal"));
  write_bytes(db, "isi");
  EXPECT_EQ(tavo::platform::make_file_private(utf8_of(db)), "");
  EXPECT_EQ(read_bytes(db), "isi");  // an existing file keeps its content

  // A file where the folder should be.
  const std::string blocked = utf8_of(db / L"sub");
  const std::string dirError = tavo::platform::ensure_private_dir(blocked);
  EXPECT_TRUE(dirError.starts_with(blocked + ": ")) << dirError;
  // The 2 counts the ": " after the path; anything longer means that a reason follows.
  EXPECT_GT(dirError.size(), blocked.size() + 2);
}

TEST(NetAddress, ReadsOnlyTheUsualTextForms) {
  struct Case {
    std::string text;
    std::optional<std::string> back;  // the address written out again; none when refused
  };
  // The third IPv6 row shows that the text written back is the short lower-case form, not the
  // input. Among the refused, `127.1` and `0x7f.0.0.1` are old spellings that looser parsers read
  // as 127.0.0.1. Spaces, brackets and a zone such as `%1` are refused too, not trimmed off.
  const std::vector<Case> cases{
      {"203.0.113.9", "203.0.113.9"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"2001:db8::1", "2001:db8::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::1", "::1"},
      {"::", "::"},
      {"", std::nullopt},
      {"localhost", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"127.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%1", std::nullopt},
      {"2001:db8::1::2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ip = tavo::platform::parse_ip_text(c.text);
    // Stops here on a mismatch, so that the next line never reads an empty optional.
    ASSERT_EQ(ip.has_value(), c.back.has_value());
    if (ip) EXPECT_EQ(tavo::platform::ip_text(*ip), *c.back);
  }
  const auto v4 = tavo::platform::parse_ip_text("203.0.113.9");
  ASSERT_TRUE(v4);
  EXPECT_EQ(*v4, IpAddress::v4(203, 0, 113, 9));
  const auto mapped = tavo::platform::parse_ip_text("::ffff:10.0.0.1");
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->v6);
  EXPECT_EQ(mapped->bytes[10], 0xFF);
  EXPECT_EQ(mapped->bytes[12], 10);
}

TEST(NetAddress, SocketRecordsBothWays) {
  for (const char* text : {"203.0.113.9", "2001:db8::7"}) {
    SCOPED_TRACE(text);
    const SocketAddress address{*tavo::platform::parse_ip_text(text), 8443};
    sockaddr_storage record{};
    const auto fill = tavo::platform::to_sockaddr(address, &record, sizeof record);
    ASSERT_GT(fill.length, 0u);
    EXPECT_EQ(fill.family, address.ip.v6 ? AF_INET6 : AF_INET);
    EXPECT_EQ(fill.length, address.ip.v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    EXPECT_EQ(record.ss_family, fill.family);
    // Reads with the length just reported, not the size of the whole storage, so the two functions
    // must agree on it.
    const auto back = tavo::platform::from_sockaddr(&record, fill.length);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, address);
    // The port travels in network order, as the system reads it.
    const u_short port = address.ip.v6 ? reinterpret_cast<sockaddr_in6*>(&record)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&record)->sin_port;
    // 8443 is 0x20FB. Stored in the machine's own little-endian order, it would come out here as
    // 0xFB20, which is 64288.
    EXPECT_EQ(ntohs(port), 8443);
    // Too little room, and a record cut short, are refused.
    EXPECT_EQ(tavo::platform::to_sockaddr(address, &record, fill.length - 1).length, 0u);
    EXPECT_FALSE(tavo::platform::from_sockaddr(&record, fill.length - 1));
  }
  sockaddr_storage other{};
  // A family that is neither IPv4 nor IPv6 is refused even with ample room.
  other.ss_family = AF_UNSPEC;
  EXPECT_FALSE(tavo::platform::from_sockaddr(&other, sizeof other));
  EXPECT_FALSE(tavo::platform::from_sockaddr(nullptr, sizeof other));
}

TEST(NetAddress, NameResolutionAnswersAddressesOrTheSystemsError) {
  const auto local = tavo::platform::resolve_name("localhost", 8080);
  ASSERT_FALSE(local.error) << *local.error;
  ASSERT_FALSE(local.addresses.empty());
  // localhost may resolve to the IPv4 loopback, the IPv6 one or both, depending on the system, so
  // either is accepted.
  for (const auto& a : local.addresses) {
    EXPECT_EQ(a.port, 8080);
    EXPECT_TRUE(a.ip == IpAddress::v4(127, 0, 0, 1) || a.ip == *tavo::platform::parse_ip_text("::1"))
        << tavo::platform::ip_text(a.ip);
  }
  const auto literal = tavo::platform::resolve_name("203.0.113.9", 443);
  ASSERT_FALSE(literal.error) << *literal.error;
  // An address given as text comes back as itself, once, with the port added.
  ASSERT_EQ(literal.addresses.size(), 1u);
  EXPECT_EQ(literal.addresses[0], (SocketAddress{IpAddress::v4(203, 0, 113, 9), 443}));

  // The ending .invalid is reserved and never resolves in the public name system.
  const auto unknown = tavo::platform::resolve_name("tavo-tidak-ada.invalid", 80);
  EXPECT_TRUE(unknown.addresses.empty());
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(*unknown.error, error_text(WSAHOST_NOT_FOUND));
}
