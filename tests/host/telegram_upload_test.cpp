/*
 * Checks that files from a share folder reach a local fake of the Telegram API byte for byte, and
 * that bad tokens, folders, names and links are refused before a connection is made. An upload
 * test typically builds a ShareFolder on disk, starts a TinyServer, calls send() and compares the
 * caller's answer with the recorded request, which form_parts() takes apart. Two race tests keep a
 * Swapper thread exchanging directory entries during the uploads, so the path checks meet a folder
 * that changes under them. The last tests cover the time limits, the route through the dispatcher,
 * the hiding of tokens and the path comparison by itself.
 */
#include "commands/telegram_upload.h"
#include "core/path_containment.h"
#include "core/secret_text.h"
#include "lib/dispatcher.h"
#include "shell/fetch_bridge.h"

#include "tiny_http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
using tavo::CommandAnswer;
using tavo::TelegramUploadLimits;
using tavo::test::TinyServer;

namespace {

// A made-up token: nine digits, a colon and a tail containing _ and -. Those two characters matter
// for the hiding test, where a pattern without them would leave the end of the token visible.
const std::string kToken = "123456789:AAbbCCddEEffGGhhIIjjKK_-x";
// The sv suffix keeps the length of the literal, so the zero byte in the middle does not end the
// text. With the CR LF and the 0xff byte it shows that the upload treats the file as binary.
constexpr std::string_view kReport = "%PDF-1.4 laporan\r\n\x00\xff end"sv;

// A share folder with files, a subfolder, links in and out, a pipe, and a folder beside it.
class ShareFolder {
 public:
  ShareFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tavo-share-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl itself, hence the writable data(). The canonical form is
    // needed because the temp directory may be reached through a link, and the containment test
    // compares root() with fully resolved paths.
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(share() / "sub");
    fs::create_directories(root_ / "outside");
    write(share() / "laporan.pdf", kReport);
    write(share() / "sub" / "laporan.pdf", "sub report");
    write(root_ / "outside" / "rahasia.txt", "secret");
    // By their names, out and outdir/rahasia.txt lie in the share folder; only following the links
    // shows that they lead outside.
    fs::create_symlink(root_ / "outside" / "rahasia.txt", share() / "out");
    fs::create_directory_symlink(root_ / "outside", share() / "outdir");
    fs::create_symlink(share() / "laporan.pdf", share() / "in");
    ::mkfifo((share() / "pipe").c_str(), 0600);
  }
  ~ShareFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path share() const { return root_ / "share"; }
  fs::path root() const { return root_; }
  static void write(const fs::path& p, std::string_view bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the next step reads, links or resizes it. An existing file is replaced.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path root_;
};

// A string is returned bare, without the quotes that dump() would add, so it can be compared with
// the expected text directly.
std::string text_of(const CommandAnswer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

struct FormPart {
  std::string disposition;
  std::string data;
};

// The parts of a multipart/form-data body, in order.
std::vector<FormPart> form_parts(const TinyServer::Recorded& r) {
  const auto at = r.head.find("boundary=");
  if (at == std::string::npos) return {};
  // The boundary runs from after "boundary=", which is 9 characters long, to the end of that
  // header line.
  std::string boundary = r.head.substr(at + 9, r.head.find("\r\n", at) - at - 9);
  const std::string delimiter = "--" + boundary;
  std::vector<FormPart> parts;
  size_t pos = r.body.find(delimiter);
  while (pos != std::string::npos) {
    const size_t start = pos + delimiter.size();
    // The closing delimiter is the boundary followed by two more dashes; no part comes after it.
    if (r.body.compare(start, 2, "--") == 0) break;
    const size_t next = r.body.find(delimiter, start);
    if (next == std::string::npos) break;
    // start + 2 skips the CR LF after the delimiter and next - 2 drops the one before the next
    // delimiter. Neither belongs to the part, so the data can be compared byte for byte.
    const std::string chunk = r.body.substr(start + 2, next - 2 - (start + 2));
    const size_t headEnd = chunk.find("\r\n\r\n");
    const std::string head = chunk.substr(0, headEnd);
    const size_t d = head.find("Content-Disposition: ");
    // "Content-Disposition: " is 21 characters long. If it is the last header of the part, find()
    // gives npos and substr simply stops at the end of head.
    parts.push_back({head.substr(d + 21, head.find("\r\n", d) - d - 21), chunk.substr(headEnd + 4)});
    pos = next;
  }
  return parts;
}

CommandAnswer send(const std::string& base, const std::string& folder, const std::string& name,
                   const TelegramUploadLimits& limits = {}) {
  return tavo::send_file_to_telegram(base, kToken, -1001234567890, folder, name, limits);
}

TEST(TelegramUpload, SendsChatIdThenTheDocumentWithItsBytesAndName) {
  ShareFolder f;
  TinyServer s;
  // The spaces around the folder are part of the test: the path must be trimmed before use.
  const CommandAnswer a = send(s.base(), "  " + f.share().string() + " ", "laporan.pdf");
  ASSERT_TRUE(a.ok) << text_of(a);
  EXPECT_EQ(a.value, "laporan.pdf");

  const auto requests = s.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/bot" + kToken + "/sendDocument");
  const auto parts = form_parts(requests[0]);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].disposition, R"(form-data; name="chat_id")");
  EXPECT_EQ(parts[0].data, "-1001234567890");
  EXPECT_EQ(parts[1].disposition, R"(form-data; name="document"; filename="laporan.pdf")");
  EXPECT_EQ(parts[1].data, kReport);
}

TEST(TelegramUpload, SubfoldersAndLinksInsideTheFolderUploadTheFileTheyReach) {
  ShareFolder f;
  TinyServer s;
  // A file whose own name is not UTF-8, reached through a link with a proper name.
  ShareFolder::write(f.share() / "sub" / "\xff\xfe.bin", "odd");
  fs::create_symlink(f.share() / "sub" / "\xff\xfe.bin", f.share() / "odd");

  struct Case {
    std::string name, uploaded, bytes;
  };
  // The upload carries the name of the file reached, not of the link: "in" arrives as laporan.pdf.
  // A name that is not UTF-8 is replaced by "file". Empty bytes mean that the content is not
  // compared for that case.
  for (const Case& c : {Case{"sub/laporan.pdf", "laporan.pdf", "sub report"}, Case{"in", "laporan.pdf", ""},
                        Case{"./sub/laporan.pdf", "laporan.pdf", "sub report"}, Case{"odd", "file", "odd"}}) {
    // One server records the requests of all the cases, so each case checks that the count grew by
    // exactly one.
    const size_t before = s.requests().size();
    const CommandAnswer a = send(s.base(), f.share().string(), c.name);
    ASSERT_TRUE(a.ok) << c.name << ": " << text_of(a);
    EXPECT_EQ(a.value, c.uploaded) << c.name;
    const auto requests = s.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    const auto parts = form_parts(requests.back());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].disposition, R"(form-data; name="document"; filename=")" + c.uploaded + "\"") << c.name;
    if (!c.bytes.empty()) EXPECT_EQ(parts[1].data, c.bytes) << c.name;
  }
}

TEST(TelegramUpload, RefusalsInOrderBeforeAnythingIsSent) {
  ShareFolder f;
  TinyServer s;
  const std::string share = f.share().string();
  ShareFolder::write(f.root() / "plain.txt", "x");
  struct Case {
    std::string token, folder, name, text;
  };
  // Rows with two faults fix the order of the checks: the short token with a missing folder and
  // "../x" must report the token. "a..b.txt" is refused although its dots climb nowhere, and an
  // empty name means the share folder itself, which is not a file.
  const std::vector<Case> cases = {
      {"1234:AAbbCCddEEffGGhhIIjjKK", share, "laporan.pdf", "Format token Telegram tidak valid."},
      // A malformed token is refused first, whatever else is wrong too.
      {"1234:AAbbCCddEEffGGhhIIjjKK", "   ", "laporan.pdf", "Format token Telegram tidak valid."},
      {"123456789:short", (f.root() / "missing").string(), "../x", "Format token Telegram tidak valid."},
      {"123456789:short", share, "laporan.pdf", "Format token Telegram tidak valid."},
      {kToken + " x", share, "laporan.pdf", "Format token Telegram tidak valid."},
      {kToken, "   ", "laporan.pdf", "Folder share belum diset."},
      {kToken, (f.root() / "missing").string(), "laporan.pdf", "Folder share nggak ketemu."},
      {kToken, (f.root() / "plain.txt").string(), "laporan.pdf", "Folder share bukan folder."},
      {kToken, share, "../outside/rahasia.txt", "Nama file nggak valid."},
      {kToken, share, "a..b.txt", "Nama file nggak valid."},
      {kToken, share, (f.root() / "outside" / "rahasia.txt").string(), "Nama file nggak valid."},
      {kToken, share, "nope.txt", "File nggak ketemu: nope.txt"},
      {kToken, share, "out", "File di luar folder share — ditolak."},
      {kToken, share, "outdir/rahasia.txt", "File di luar folder share — ditolak."},
      {kToken, share, "sub", "Itu bukan file."},
      {kToken, share, "", "Itu bukan file."},
      {kToken, share, "pipe", "Itu bukan file."},
  };
  for (const Case& c : cases) {
    const CommandAnswer a = tavo::send_file_to_telegram(s.base(), c.token, 42, c.folder, c.name);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(text_of(a), c.text) << "token " << c.token << ", folder " << c.folder << ", name " << c.name;
  }
  // Counts connections rather than requests, so even a refusal that came after connecting would be
  // noticed.
  EXPECT_EQ(s.connections(), 0);
}

namespace {

// Swaps two entries back and forth as fast as it can, each swap atomic (both names always exist).
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  // The flag must be set before the join, or run() would never return. After this both names stay
  // where the last swap left them.
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  long swaps() const { return swaps_; }

 private:
  void run() {
    while (!stop_) {
      // RENAME_EXCHANGE needs both names to exist and leaves no moment without either. Only
      // successful swaps are counted, so a file system that does not support it shows up as a
      // count of zero.
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }
  }
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  // Declared last because members are initialised in this order: the paths, the flag and the
  // counter must exist before run() starts using them.
  std::thread thread_;
};

}  // namespace

TEST(TelegramUpload, AFolderSwappedForALinkOutsideNeverSendsOutsideBytes) {
  // share/sub is a real folder one moment and a link to a folder outside the next.
  ShareFolder f;
  TinyServer s;
  ShareFolder::write(f.share() / "sub" / "laporan.pdf", "inside");
  // Same file name as inside but different content, so the bytes received tell which folder was
  // read.
  ShareFolder::write(f.root() / "outside" / "laporan.pdf", "secret");
  fs::create_directory_symlink(f.root() / "outside", f.share() / "swap");
  int sent = 0, refused = 0;
  {
    // The inner block ends the swapping before the requests are examined.
    Swapper swapper(f.share() / "sub", f.share() / "swap");
    // Which side of a swap an upload meets is up to the scheduler: on a busy machine the first few
    // hundred may all be refused. Go on until both outcomes have been seen, or give up far later.
    for (int i = 0; i < 300 || ((sent == 0 || refused == 0) && i < 20000); ++i) {
      const CommandAnswer a = send(s.base(), f.share().string(), "sub/laporan.pdf");
      if (a.ok) {
        ++sent;
        continue;
      }
      ++refused;
      const std::string text = text_of(a);
      // The refusal depends on the moment at which the swap hits the upload, so three texts are
      // accepted. rfind with position 0 tests for a prefix, since the rest of the read error
      // varies.
      EXPECT_TRUE(text == "File di luar folder share — ditolak." || text.rfind("Gagal baca file: ", 0) == 0 ||
                  text == "File nggak ketemu: sub/laporan.pdf")
          << text;
    }
    ASSERT_GT(swapper.swaps(), 100) << "the folder hardly moved; the test shows nothing";
  }
  for (const auto& r : s.requests()) {
    const auto parts = form_parts(r);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].data, "inside") << "bytes from outside the share folder were sent";
  }
  // One request for each successful answer: a refused upload must not have reached the server at
  // all.
  EXPECT_EQ(static_cast<int>(s.requests().size()), sent);
  EXPECT_GT(sent, 0);
  EXPECT_GT(refused, 0);
}

TEST(TelegramUpload, AFifoSwappedInAfterTheChecksNeverHoldsTheCommand) {
  // share/doc is a regular file one moment and a FIFO that nobody writes to the next.
  ShareFolder f;
  TinyServer s;
  ShareFolder::write(f.share() / "doc", "inside");
  ASSERT_EQ(::mkfifo((f.share() / "swap").c_str(), 0600), 0);
  int hung = 0;
  {
    Swapper swapper(f.share() / "doc", f.share() / "swap");
    for (int i = 0; i < 200 && hung == 0; ++i) {
      // Runs in its own thread so that a blocked open can be timed instead of blocking the test.
      auto fut = std::async(std::launch::async, [&] { return send(s.base(), f.share().string(), "doc"); });
      if (fut.wait_for(5s) != std::future_status::ready) {
        ++hung;
        // Release the open that waits for a writer.
        for (const char* name : {"doc", "swap"}) {
          // A non-blocking open for writing succeeds on a FIFO once a reader waits there, and that
          // lets the reader go on. Both names are tried because the FIFO may be under either.
          // Without this, fut.get() below would wait for ever.
          const int w = ::open((f.share() / name).c_str(), O_WRONLY | O_NONBLOCK);
          if (w >= 0) ::close(w);
        }
      }
      const CommandAnswer a = fut.get();
      if (!a.ok) EXPECT_EQ(text_of(a), "Itu bukan file.");
    }
  }
  EXPECT_EQ(hung, 0) << "the command waited on a FIFO";
  for (const auto& r : s.requests()) EXPECT_EQ(form_parts(r).at(1).data, "inside");
}

TEST(TelegramUpload, FiftyMebibytesAreSentAndOneByteMoreIsRefusedUnread) {
  ShareFolder f;
  TinyServer s;
  for (const uintmax_t size : {tavo::kTelegramFileLimit, tavo::kTelegramFileLimit + 1}) {
    const fs::path p = f.share() / ("big" + std::to_string(size));
    ShareFolder::write(p, "");
    // Grows the empty file to its size with zero bytes, without writing 50 MiB from memory.
    fs::resize_file(p, size);
  }
  // The file that is too large goes first, while the connection count is still zero.
  const CommandAnswer over = send(s.base(), f.share().string(), "big" + std::to_string(tavo::kTelegramFileLimit + 1));
  EXPECT_EQ(text_of(over), "File lebih dari 50 MB (limit Telegram bot).");
  EXPECT_EQ(s.connections(), 0);

  const CommandAnswer at = send(s.base(), f.share().string(), "big" + std::to_string(tavo::kTelegramFileLimit));
  ASSERT_TRUE(at.ok) << text_of(at);
  const auto parts = form_parts(s.requests().at(0));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].data.size(), tavo::kTelegramFileLimit);
}

TEST(TelegramUpload, RefusedAndFailedUploadsHaveTheirTexts) {
  ShareFolder f;
  TinyServer s;
  const std::string share = f.share().string();
  EXPECT_EQ(text_of(send(s.base() + "/status401", share, "laporan.pdf")), "Telegram nolak (HTTP 401).");

  // Nothing listens on the port any more: the connection fails.
  int closedPort = 0;
  {
    // Started only to obtain a port number that was free a moment ago; the server is gone when the
    // block ends.
    TinyServer gone;
    closedPort = gone.port();
  }
  EXPECT_EQ(text_of(send("http://127.0.0.1:" + std::to_string(closedPort), share, "laporan.pdf")),
            "Gagal kirim ke Telegram. Cek koneksi internet.");

  // The server takes the upload and never answers: the stall limit ends it.
  // (The transfer speed is an average over the last seconds: a high floor notices the stall sooner.)
  TelegramUploadLimits quick;
  // A transfer below 1,000,000 bytes per second for one second counts as stalled. The small report
  // cannot keep up that rate while the server is silent.
  quick.stallSeconds = 1;
  quick.stallBytesPerSecond = 1'000'000;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(send(s.base() + "/stall", share, "laporan.pdf", quick)),
            "Gagal kirim ke Telegram. Cek koneksi internet.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(TelegramUpload, AConnectionThatIsNeverAcceptedEndsAtTheConnectLimit) {
  // A listener whose queue is full: the system drops further connection requests unanswered.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one at bind; getsockname then writes it into
  // the same struct for the connections below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  // Non-blocking sockets, because connect() on the ones that find the queue full would otherwise
  // hold up the test itself. They stay open until after the upload, to keep the queue full.
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(c, F_SETFL, O_NONBLOCK);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // Gives the connection requests time to fill the queue before the upload tries to join it.
  std::this_thread::sleep_for(100ms);

  ShareFolder f;
  TelegramUploadLimits quick;
  quick.connectTimeoutMs = 500;
  const auto started = std::chrono::steady_clock::now();
  const CommandAnswer r = send("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), f.share().string(),
                               "laporan.pdf", quick);
  EXPECT_EQ(text_of(r), "Gagal kirim ke Telegram. Cek koneksi internet.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (int c : fillers) ::close(c);
  ::close(fd);
}

TEST(TelegramUpload, TheCommandTakesItsChatIdExactlyAndCallsTheTestApi) {
  ShareFolder f;
  TinyServer s;
  ::setenv("TAVO_TEST_TELEGRAM_API", s.base().c_str(), 1);
  EXPECT_EQ(tavo::telegram_api_base(), s.base());

  // The answer may come from another thread, so it is handed over through a promise. It must
  // outlive the call, whose callback holds a reference to it.
  std::promise<CommandAnswer> answered;
  tavo::CommandCall call;
  call.name = "tg_send_file";
  // The chat id is written as a bare JSON number. It is odd and far above 2^53, where doubles are
  // 128 apart, so passing it through a double would change its last digits.
  call.argsJson = R"({"token": ")" + kToken + R"(", "chatId": -1009007199254740991, "folder": ")" +
                  f.share().string() + R"(", "name": "laporan.pdf"})";
  call.answer = [&answered](CommandAnswer a) { answered.set_value(std::move(a)); };
  ASSERT_TRUE(tavo::dispatch_command(std::move(call)));
  auto fut = answered.get_future();
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  const CommandAnswer a = fut.get();
  ::unsetenv("TAVO_TEST_TELEGRAM_API");
  ASSERT_TRUE(a.ok) << text_of(a);
  const auto parts = form_parts(s.requests().at(0));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].data, "-1009007199254740991");

  // Only a fake on this machine may stand in for the real address.
  ::setenv("TAVO_TEST_TELEGRAM_API", "http://example.com:80", 1);
  EXPECT_EQ(tavo::telegram_api_base(), "https://api.telegram.org");
  ::unsetenv("TAVO_TEST_TELEGRAM_API");
}

TEST(BotTokens, AreHiddenFromTextsThatMayCarryThem) {
  struct Case {
    std::string in, out;
  };
  // Two tokens in one text must both be hidden, while lookalikes such as the time 12:00 or a
  // number with a short tail stay readable.
  for (const Case& c : std::vector<Case>{
           {"url not allowed on the configured scope: http://10.0.0.1/bot" + kToken + "/getMe",
            "url not allowed on the configured scope: http://10.0.0.1/bot***/getMe"},
           {kToken + " and " + kToken, "*** and ***"},
           {"12:00 and 1234:AAbbCCddEEffGGhhIIjjKK stay", "12:00 and 1234:AAbbCCddEEffGGhhIIjjKK stay"},
           {"123456:short", "123456:short"},
           {"", ""},
       }) {
    EXPECT_EQ(tavo::hide_bot_tokens(c.in), c.out) << c.in;
  }

  // The fetch bridge's own texts name the URL: the token is hidden there too.
  tavo::FetchRequest req;
  // The ftp scheme is refused, so the call fails with a text that quotes the URL.
  req.url = "ftp://127.0.0.1/bot" + kToken + "/getMe";
  try {
    tavo::perform_fetch(req);
    FAIL() << "a refused URL was fetched";
  } catch (const tavo::FetchError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    // The absence of the token alone would also hold for a text without the URL; this shows that
    // the URL is there with the token masked.
    EXPECT_NE(text.find("/bot***/getMe"), std::string::npos) << text;
  }
}

TEST(PathContainment, ComparesResolvedPathsPartByPart) {
  EXPECT_TRUE(tavo::lies_within("/a/b", "/a/b"));
  EXPECT_TRUE(tavo::lies_within("/a/b", "/a/b/c.txt"));
  EXPECT_TRUE(tavo::lies_within("/", "/etc/x"));
  // As plain text "/a/b" is a prefix of "/a/bc/x", but the parts b and bc differ.
  EXPECT_FALSE(tavo::lies_within("/a/b", "/a/bc/x"));
  EXPECT_FALSE(tavo::lies_within("/a/b", "/a"));
  ShareFolder f;
  EXPECT_EQ(tavo::resolve_links(f.share() / "out"), f.root() / "outside" / "rahasia.txt");
  // A name that does not exist gives no path at all, rather than the unresolved one.
  EXPECT_EQ(tavo::resolve_links(f.share() / "none"), std::nullopt);
}

}  // namespace
