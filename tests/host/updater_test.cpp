// The updater: minisign checks against keys made here with the minisign tool, version order, feed
// reading, and a whole check/download/install round against a local https server (openssl s_server)
// with a throwaway certificate.
#include "shell/minisign.h"
#include "shell/updater.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tavo;

namespace {

// Tests signature checking, version comparison, feed reading and the full update round, using the
// real minisign and openssl programs, which must be on the PATH. Small helpers read, write and
// encode files and run shell commands; Key wraps a generated key pair and signs files with it. The
// signature tests alter valid keys and signatures and expect a refusal. The round tests start a
// local TLS server, publish a signed package with its feed as ready-made HTTP responses, then call
// check, download and install in that order and look at the program file after them. Everything
// lives in a temporary folder that is removed at the end.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& data) {
  // The stream closes when the function returns, so a command started afterwards sees the whole
  // file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Turns three bytes into four characters and pads the tail: "A" gives "QQ==" and "AB" gives
// "QUI=". Input whose length is a multiple of three, or empty, gets no padding.
std::string base64(const std::string& data) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise turn
    // negative and spoil the bits of its neighbours.
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += tbl[n >> 18];
    out += tbl[(n >> 12) & 63];
    out += tbl[(n >> 6) & 63];
    out += tbl[n & 63];
  }
  if (i + 1 == data.size()) {
    uint32_t n = uint8_t(data[i]) << 16;
    out += tbl[n >> 18];
    out += tbl[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += tbl[n >> 18];
    out += tbl[(n >> 12) & 63];
    out += tbl[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

int run(const std::string& cmd) {
  // Input comes from /dev/null, so a tool that asks a question reads end of file instead of
  // hanging the test. A command that does not exit normally gives -1.
  int rc = std::system((cmd + " </dev/null >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/tavo-updater-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    // With the error code, a failed removal is ignored instead of throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A throwaway minisign key pair in a folder.
struct Key {
  fs::path dir;
  std::string pubFileText;
  std::string pubBase64;  // the form the build carries

  // The key is made without a password (-W), so signing later needs no prompt. A failing tool is
  // reported with EXPECT because ASSERT cannot be used in a constructor.
  Key(const fs::path& d) : dir(d) {
    fs::create_directories(dir);
    EXPECT_EQ(run("minisign -G -f -W -p '" + (dir / "pub").string() + "' -s '" + (dir / "sec").string() + "'"), 0);
    pubFileText = readFile(dir / "pub");
    pubBase64 = base64(pubFileText);
  }
  // Signs a file; gives the .minisig text.
  std::string sign(const fs::path& file, bool legacy = false) const {
    // The signature lands beside the file under one fixed name, whichever key or mode signs it.
    // Callers therefore keep the returned text and do not go back to the file.
    fs::path sig = file.string() + ".minisig";
    EXPECT_EQ(run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir / "sec").string() +
                  "' -x '" + sig.string() + "' -m '" + file.string() + "'"),
              0);
    return readFile(sig);
  }
};

class MinisignTest : public ::testing::Test {
 protected:
  // Declared before the keys because their initialisers use its path; it is also destroyed after
  // them.
  TempDir tmp;
  Key key{tmp.path() / "k1"};
  Key other{tmp.path() / "k2"};
};

TEST_F(MinisignTest, PublicKeyFormsAreRead) {
  auto fromBase64 = minisign::parse_public_key(key.pubBase64);
  ASSERT_TRUE(fromBase64.value) << fromBase64.error;
  // The key line holds 42 bytes (algorithm, key id, key) in base64. (The whole file's length varies:
  // the comment line's key id is written without leading zeros.)
  const auto keyLine = key.pubFileText.substr(key.pubFileText.find('\n') + 1);
  // 42 bytes are 14 groups of three, so 14 * 4 = 56 characters with no padding.
  EXPECT_EQ(keyLine.substr(0, keyLine.find('\n')).size(), 56u);
  auto fromText = minisign::parse_public_key(key.pubFileText);
  ASSERT_TRUE(fromText.value) << fromText.error;
  // The base64 form wraps the whole key file, comment line included, yet both forms must give the
  // same key.
  EXPECT_EQ(fromText.value->key, fromBase64.value->key);
  // The comment line names the key id as minisign prints it.
  EXPECT_NE(key.pubFileText.find(minisign::key_id_hex(fromBase64.value->keyId)), std::string::npos);
  // ... as a number without leading zeros, as minisign writes an id whose top byte is small.
  EXPECT_EQ(minisign::key_id_hex({0xB6, 0x43, 0xDE, 0xD7, 0x96, 0x21, 0x2F, 0x14}), "142F2196D7DE43B6");
  // The id is stored low byte first, so the last byte, 0x02, leads the number and loses its zero:
  // 15 digits instead of 16.
  EXPECT_EQ(minisign::key_id_hex({0xC5, 0xCA, 0x3E, 0x9F, 0x2A, 0x6E, 0x2B, 0x02}), "22B6E2A9F3ECAC5");
  EXPECT_EQ(minisign::key_id_hex({0x05, 0, 0, 0, 0, 0, 0, 0}), "5");
  EXPECT_EQ(minisign::key_id_hex({}), "0");
  // The third accepted form is the key line alone, without the comment line above it.
  auto bareLine = key.pubFileText.substr(key.pubFileText.find('\n') + 1);
  auto fromLine = minisign::parse_public_key(bareLine);
  ASSERT_TRUE(fromLine.value) << fromLine.error;
  EXPECT_EQ(fromLine.value->keyId, fromBase64.value->keyId);
}

TEST_F(MinisignTest, MalformedKeysAreRefused) {
  std::string line = key.pubFileText.substr(key.pubFileText.find('\n') + 1);
  // 20 characters decode to 15 bytes, far short of the 42 a key needs.
  std::string shortLine = line.substr(0, 20);
  std::string notEd = line;
  // The first two characters carry the tag: "RW" begins "Ed", while "RX" changes the second byte
  // from 0x64 to 0x74 and gives "Et".
  notEd[1] = 'X';  // "RX..." decodes to another algorithm tag
  // The bad inputs cover blank text, plain words, a comment with no key line, a short key line
  // with and without its comment, a wrong tag, and base64 cut to 100 characters, which decode to
  // 75 bytes and end inside the key line.
  for (const std::string& bad : {std::string(""), std::string("   "), std::string("not a key"),
                                 base64("untrusted comment: minisign public key\n"), base64(shortLine),
                                 std::string("untrusted comment: x\n") + shortLine, notEd,
                                 key.pubBase64.substr(0, 100)}) {
    auto parsed = minisign::parse_public_key(bad);
    EXPECT_FALSE(parsed.value) << "accepted: " << bad;
    // A refusal must also say why; an empty error would leave the caller nothing to show.
    EXPECT_FALSE(parsed.error.empty());
  }
}

TEST_F(MinisignTest, VerifiesPrehashedAndLegacySignatures) {
  auto pk = *minisign::parse_public_key(key.pubBase64).value;
  fs::path file = tmp.path() / "pkg.bin";
  std::string data(300000, '\0');
  // 31 is odd, so each run of 256 bytes holds every byte value once, zero and line breaks among
  // them. Code that treated the package as text would fail here.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
  writeFile(file, data);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    std::string sigText = key.sign(file, legacy);
    // The signature is read both as minisign writes it and wrapped in base64, the form publish()
    // puts into the feed.
    for (const std::string& form : {sigText, base64(sigText)}) {
      auto sig = minisign::parse_signature(form);
      ASSERT_TRUE(sig.value) << sig.error;
      EXPECT_EQ(sig.value->prehashed, !legacy);
      // An empty string means the check passed; any other result is the reason for refusal.
      // Checking the file and checking the bytes in memory must agree.
      EXPECT_EQ(minisign::verify_file(pk, *sig.value, file.string()), "");
      EXPECT_EQ(minisign::verify_bytes(pk, *sig.value, data), "");
    }
  }
}

TEST_F(MinisignTest, TamperedFileOrSignatureIsRefused) {
  auto pk = *minisign::parse_public_key(key.pubBase64).value;
  fs::path file = tmp.path() / "pkg.bin";
  writeFile(file, "the real program\n");
  std::string sigText = key.sign(file);
  auto sig = *minisign::parse_signature(sigText).value;

  // One byte of the package changed.
  EXPECT_NE(minisign::verify_bytes(pk, sig, "the real progran\n"), "");
  // This time the original bytes are all there with one more appended, so a check that stopped at
  // the expected length would miss it.
  writeFile(tmp.path() / "evil.bin", "the real program\n#");
  EXPECT_NE(minisign::verify_file(pk, sig, (tmp.path() / "evil.bin").string()), "");

  // A changed trusted comment fails the global signature even though the file signature holds.
  auto lines = std::vector<std::string>();
  std::stringstream ss(sigText);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. Only the third changes, so the text still parses and the refusal has to come from
  // verification.
  std::string forgedComment = lines[0] + "\n" + lines[1] + "\n" + lines[2] + " extra\n" + lines[3] + "\n";
  auto forged = minisign::parse_signature(forgedComment);
  ASSERT_TRUE(forged.value) << forged.error;
  EXPECT_NE(minisign::verify_file(pk, *forged.value, file.string()), "");

  // A flipped bit in the signature itself.
  auto flipped = sig;
  // Works on a copy, leaving sig itself valid. One bit is enough to break the match.
  flipped.sig[10] ^= 1;
  EXPECT_NE(minisign::verify_file(pk, flipped, file.string()), "");

  // Signed by another key: refused by key id before any maths.
  auto otherSig = *minisign::parse_signature(other.sign(file)).value;
  auto err = minisign::verify_file(pk, otherSig, file.string());
  // The message has to name the other key as the cause, which shows that the id comparison refused
  // it and not the later signature check.
  EXPECT_NE(err.find("kunci lain"), std::string::npos) << err;
  // The other key with this key's id forced in still fails the signature check.
  otherSig.keyId = pk.keyId;
  // With equal ids the early comparison passes, so only the signature check is left to refuse it.
  EXPECT_NE(minisign::verify_file(pk, otherSig, file.string()), "");
}

TEST_F(MinisignTest, MalformedSignaturesAreRefused) {
  fs::path file = tmp.path() / "pkg.bin";
  writeFile(file, "x");
  std::string sigText = key.sign(file);
  std::string noTrusted = sigText.substr(0, sigText.find("trusted comment:"));
  // The last sample has the right four-line layout, but "AAAA" decodes to just 3 bytes, so layout
  // alone must not be enough.
  for (const std::string& bad : {std::string(""), std::string("garbage"), base64("garbage"), noTrusted,
                                 std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")}) {
    auto parsed = minisign::parse_signature(bad);
    EXPECT_FALSE(parsed.value) << "accepted: " << bad;
  }
}

// Rewrites the signature line of a .minisig text through `edit` on its decoded bytes.
std::string withSignatureBytes(const std::string& sigText, const std::function<void(std::string&)>& edit) {
  // Only the second line is decoded, edited and encoded again. Both comments and the global
  // signature stay as they were, so a refusal can be traced to the edit.
  std::vector<std::string> lines;
  std::stringstream ss(sigText);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  EXPECT_GE(lines.size(), 4u);
  auto raw = minisign::decode_base64(lines[1]);
  EXPECT_TRUE(raw);
  std::string bytes = raw.value_or("");
  edit(bytes);
  lines[1] = base64(bytes);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(MinisignTest, UnknownSignatureAlgorithmIsRefused) {
  auto pk = *minisign::parse_public_key(key.pubBase64).value;
  fs::path file = tmp.path() / "pkg.bin";
  writeFile(file, "the real program\n");
  const std::string sigText = key.sign(file);
  // Shows that the untouched signature passes, so the refusals below come from the changed tag and
  // not from a bad set-up.
  ASSERT_EQ(minisign::verify_file(pk, *minisign::parse_signature(sigText).value, file.string()), "");
  // Only "Ed" (pure) and "ED" (BLAKE2b prehashed) are signatures; any other tag is refused when read.
  for (const char* tag : {"Ex", "ed", "EE", "\0\0", "dE"}) {
    SCOPED_TRACE(tag);
    // The explicit length 2 is needed for the "\0\0" tag, which would count as empty if it were
    // read as an ordinary C string.
    const std::string forged = withSignatureBytes(sigText, [&](std::string& b) { b.replace(0, 2, tag, 2); });
    for (const std::string& form : {forged, base64(forged)}) {
      auto parsed = minisign::parse_signature(form);
      EXPECT_FALSE(parsed.value);
      // The error must speak of the algorithm, so a refusal for some other reason does not pass as
      // this one.
      EXPECT_NE(parsed.error.find("algoritme"), std::string::npos) << parsed.error;
    }
  }
  // Claiming the other known algorithm for the same bytes fails the check itself.
  const std::string swapped = withSignatureBytes(sigText, [](std::string& b) { b[1] = b[1] == 'D' ? 'd' : 'D'; });
  auto parsed = minisign::parse_signature(swapped);
  // Parsing succeeds because the swapped tag is a known one. "Ed" signs the file itself and "ED"
  // its hash, so the same signature bytes cannot fit both.
  ASSERT_TRUE(parsed.value) << parsed.error;
  EXPECT_NE(minisign::verify_file(pk, *parsed.value, file.string()), "");
}

TEST_F(MinisignTest, TruncatedSignatureIsRefused) {
  auto pk = *minisign::parse_public_key(key.pubBase64).value;
  fs::path file = tmp.path() / "pkg.bin";
  writeFile(file, "the real program\n");
  const std::string sigText = key.sign(file);
  const std::string feedForm = base64(sigText);
  ASSERT_EQ(minisign::verify_file(pk, *minisign::parse_signature(feedForm).value, file.string()), "");

  // Refused when reading it or, at the latest, when checking it.
  auto refused = [&](const std::string& form) {
    auto parsed = minisign::parse_signature(form);
    // A refusal while reading counts only if it comes with an error text.
    if (!parsed.value) return !parsed.error.empty();
    return !minisign::verify_file(pk, *parsed.value, file.string()).empty();
  };
  // Every cut of the text that loses more than the final line break, in both forms.
  const size_t content = sigText.find_last_not_of("\r\n") + 1;
  // The last cut tried drops one character of the final line. Losing only the line break is left
  // out, since the signature is then still complete.
  for (size_t cut = 0; cut < content; ++cut) {
    const std::string part = sigText.substr(0, cut);
    EXPECT_TRUE(refused(part)) << "text cut at " << cut;
    EXPECT_TRUE(refused(base64(part))) << "base64 of the text cut at " << cut;
  }
  // The feed's base64 text cut short anywhere before its last group.
  for (size_t cut = 0; cut + 4 < feedForm.size(); ++cut) {
    EXPECT_TRUE(refused(feedForm.substr(0, cut))) << "feed text cut at " << cut;
  }
  // A signature line one byte short.
  EXPECT_TRUE(refused(withSignatureBytes(sigText, [](std::string& b) { b.pop_back(); })));
}

TEST(UpdaterVersion, ComparesSemverish) {
  struct Case {
    const char* a;
    const char* b;
    // The sign of a compared with b: 1 when a is newer, 0 when they are equal, -1 when it is
    // older.
    int want;
  };
  // The pairs fix the finer rules: numbers compare as numbers (0.1.10 is above 0.1.9), missing
  // parts count as zero, a leading v and build data are ignored, and a pre-release comes before
  // its release. Within pre-releases, numbers come before words and a longer list beats its own
  // prefix.
  const Case cases[] = {
      {"0.1.2", "0.1.2", 0},       {"0.1.3", "0.1.2", 1},        {"0.2.0", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},     {"0.1.10", "0.1.9", 1},       {"v0.1.2", "0.1.2", 0},
      {"0.1", "0.1.0", 0},         {"1", "1.0.0", 0},            {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-beta", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0+build.9", "1.0.0+build.1", 0}, {"0.1.2", "0.1.3-rc.1", -1},
  };
  for (const auto& c : cases) {
    auto got = tavo::updater::compare_versions(c.a, c.b);
    ASSERT_TRUE(got) << c.a << " vs " << c.b;
    EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
    // Each pair is also compared the other way round and must give the opposite sign, so a rule
    // that holds in one direction only is caught.
    auto back = tavo::updater::compare_versions(c.b, c.a);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, -c.want) << c.b << " vs " << c.a;
  }
  // No result is expected here, not even "equal". The 20-digit number is too large for 64 bits and
  // must be refused, not wrapped round to a small version.
  for (const char* bad : {"", "v", "1.2.3.4", "1..2", "a.b.c", "1.2.x", "1.0.0-", "1.0.0+", "1.0.0-a..b",
                          "-1.0.0", " 1.0.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(tavo::updater::compare_versions(bad, "1.0.0")) << bad;
  }
}

TEST(UpdaterFeed, ReadsTheEntryOfThisPlatform) {
  const std::string feed = R"({"version":"0.2.0","notes":"Baru!\n- satu","pub_date":"2026-07-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://example.com/tavo","signature":"c2ln"},
                 "windows-x86_64":{"url":"https://example.com/tavo.exe","signature":"d2lu"}}})";
  // Reading the feed is a pure step on text: nothing is fetched, and the signature is handed on as
  // it stands.
  auto r = tavo::updater::evaluate_feed(feed, "0.1.2", "linux-x86_64");
  ASSERT_EQ(r.error, "");
  ASSERT_TRUE(r.update);
  EXPECT_EQ(r.update->version, "0.2.0");
  EXPECT_EQ(r.update->notes, "Baru!\n- satu");
  EXPECT_EQ(r.update->pubDate, "2026-07-01T10:00:00Z");
  EXPECT_EQ(r.update->url, "https://example.com/tavo");
  EXPECT_EQ(r.update->signature, "c2ln");
  auto win = tavo::updater::evaluate_feed(feed, "0.1.2", "windows-x86_64");
  ASSERT_TRUE(win.update);
  EXPECT_EQ(win.update->url, "https://example.com/tavo.exe");

  // Same or older version: nothing to offer, whatever the rest of the document holds.
  for (const char* current : {"0.2.0", "0.3.0", "1.0.0"}) {
    auto same = tavo::updater::evaluate_feed(feed, current, "linux-x86_64");
    EXPECT_EQ(same.error, "") << current;
    EXPECT_FALSE(same.update) << current;
  }
  // Without a newer version the missing platform list is no error. The same document with version
  // 0.2.0 is refused in the next test, so the version has to be compared first.
  auto bare = tavo::updater::evaluate_feed(R"({"version":"0.1.2"})", "0.1.2", "linux-x86_64");
  EXPECT_EQ(bare.error, "");
  EXPECT_FALSE(bare.update);
}

TEST(UpdaterFeed, RefusesBrokenFeeds) {
  struct Case {
    const char* feed;
    // A piece of the expected message. It ties each feed to its own reason, so an earlier check
    // that refuses too much shows up as a failure.
    const char* errorPart;
  };
  // The feeds get further step by step: not JSON, not an object, no usable version, no platform
  // list, no entry for this platform, then a bad url or signature inside the entry.
  const Case cases[] = {
      {"", "bukan JSON"},
      {"<html>oops</html>", "bukan JSON"},
      {"[1,2]", "bukan objek"},
      {R"({"notes":"x"})", "tidak punya versi"},
      {R"({"version":2})", "tidak punya versi"},
      {R"({"version":"next"})", "tidak sah: next"},
      {R"({"version":"0.2.0"})", "daftar platform"},
      {R"({"version":"0.2.0","platforms":[]})", "daftar platform"},
      {R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://x/y","signature":"s"}}})",
       "untuk linux-x86_64"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "tidak punya url"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://x/y","signature":"s"}}})", "https"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x/y"}}})", "tanda tangan"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x/y","signature":""}}})", "tanda tangan"},
  };
  for (const auto& c : cases) {
    auto r = tavo::updater::evaluate_feed(c.feed, "0.1.2", "linux-x86_64");
    EXPECT_FALSE(r.update) << c.feed;
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.feed << " -> " << r.error;
  }
}

// openssl s_server in -HTTP mode on 127.0.0.1, an ephemeral port, serving files of a folder; each
// file holds a whole HTTP response, so tests choose status and headers.
class HttpsServer {
 public:
  HttpsServer(const fs::path& root, const fs::path& cert, const fs::path& key) {
    // The log sits beside the served folder, not in it, so it cannot be requested or clash with a
    // published file.
    const fs::path log = root.parent_path() / "s_server.log";
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = std::fopen(log.c_str(), "w");
      // The child leaves with _exit, so it does not run the test program's exit handlers or write
      // out its buffered output a second time.
      if (!out) _exit(127);
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
      // With -HTTP the server looks up requested files from its working directory. The certificate
      // and key paths must therefore be absolute, as those under the temporary folder are.
      if (chdir(root.c_str()) != 0) _exit(127);
      execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key",
             key.c_str(), "-HTTP", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The server names its port once it listens.
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::string text = readFile(log);
      auto pos = text.find("ACCEPT 127.0.0.1:");
      if (pos != std::string::npos) port_ = std::atoi(text.c_str() + pos + 17);
      if (port_ == 0) usleep(25000);
    }
  }
  ~HttpsServer() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits for the server to end, so no zombie stays behind and the folder can then be removed.
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Builds the complete answer, head and body. Without a length the client can tell the end of the
// body only by the closed connection.
std::string httpResponse(const std::string& body, bool withLength = true, const std::string& status = "200 OK") {
  std::string head = "HTTP/1.0 " + status + "\r\nContent-Type: application/octet-stream\r\n";
  if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "Connection: close\r\n\r\n" + body;
}

class UpdaterRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "www";
    fs::create_directories(root);
    fs::create_directories(tmp.path() / "app");
    ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                  "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                  (tmp.path() / "tls.key").string() + "' -out '" + (tmp.path() / "tls.crt").string() + "'"),
              0);
    // The server may start on an empty folder because files are opened per request; tests publish
    // later and can replace files while it runs.
    server = std::make_unique<HttpsServer>(root, tmp.path() / "tls.crt", tmp.path() / "tls.key");
    ASSERT_GT(server->port(), 0);
    target = tmp.path() / "app" / "tavo-doroz";
    writeFile(target, "#!/bin/sh\necho old\n");
    // Replaces the mode with 0750, so the program starts out executable like a real one.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Call it after SetUp, since the endpoint needs the server's port. The current version 0.1.2 is
  // below publish()'s default 0.2.0, so an update is on offer unless a test changes one of them.
  updater::Settings settings(const std::string& pub) const {
    updater::Settings s;
    s.endpoint = server->url("/latest.json");
    s.pubkey = pub;
    s.caFile = (tmp.path() / "tls.crt").string();
    s.currentVersion = "0.1.2";
    s.installPath = target.string();
    s.platform = "linux-x86_64";
    return s;
  }

  // Publishes a package (signed by `signer`) and a feed naming it.
  void publish(const std::string& package, const Key& signer, bool withLength = true, const std::string& version = "0.2.0") {
    // The signature is made over the bare package. What the server hands out is the same bytes
    // behind an HTTP head, which must not count as part of the package.
    fs::path raw = tmp.path() / "package.raw";
    writeFile(raw, package);
    std::string sig = signer.sign(raw);
    writeFile(root / "pkg", httpResponse(package, withLength));
    nlohmann::json feed = {{"version", version},
                           {"notes", "Fitur baru"},
                           {"pub_date", "2026-07-01T10:00:00Z"},
                           {"platforms",
                            {{"linux-x86_64", {{"url", server->url("/pkg")}, {"signature", base64(sig)}}}}}};
    writeFile(root / "latest.json", httpResponse(feed.dump()));
  }

  // Looks in the program's own folder, because that is where a download is staged before install.
  bool stagedLeftBehind() const {
    for (auto& e : fs::directory_iterator(target.parent_path())) {
      if (e.path().filename().string().find(".update-") != std::string::npos) return true;
    }
    return false;
  }

  // The order matters: key needs this path when it is built, and the server is destroyed first, so
  // openssl has ended before its folder is removed.
  TempDir tmp;
  fs::path root;
  fs::path target;
  std::unique_ptr<HttpsServer> server;
  Key key{tmp.path() / "k1"};
};

TEST_F(UpdaterRoundTest, NewerSignedPackageReplacesTheProgramFile) {
  // The long tail of # is a shell comment. It makes the package large enough for the byte count to
  // mean something.
  std::string package = "#!/bin/sh\necho new\n" + std::string(700000, '#');
  publish(package, key);
  updater::Updater u(settings(key.pubBase64));
  auto found = u.check();
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value, (nlohmann::json{{"version", "0.2.0"},
                                         {"currentVersion", "0.1.2"},
                                         {"date", "2026-07-01T10:00:00Z"},
                                         {"body", "Fitur baru"}}));

  std::vector<updater::Progress> events;
  ASSERT_EQ(u.download([&](const updater::Progress& p) { events.push_back(p); }), "");
  // At least Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().event, "Started");
  EXPECT_EQ(events.front().data.value("contentLength", uint64_t(0)), package.size());
  EXPECT_EQ(events.back().event, "Finished");
  uint64_t sum = 0;
  // Skips the first and last events, which were checked above. Every event between them must be a
  // Progress, and their chunk lengths must add up to the whole package.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].event, "Progress");
    sum += events[i].data["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(sum, package.size());
  EXPECT_EQ(readFile(target), "#!/bin/sh\necho old\n") << "download alone must not touch the program";

  ASSERT_EQ(u.install(), "");
  EXPECT_EQ(readFile(target), package);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The new file must be executable, or the next start of the program would fail.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(stagedLeftBehind());
  // Nothing is left to install twice.
  EXPECT_NE(u.install(), "");
}

TEST_F(UpdaterRoundTest, WithoutContentLengthStartedHasNoLength) {
  std::string package = "#!/bin/sh\necho new\n";
  publish(package, key, /*withLength=*/false);
  updater::Updater u(settings(key.pubBase64));
  ASSERT_TRUE(u.check().ok);
  std::vector<updater::Progress> events;
  ASSERT_EQ(u.download([&](const updater::Progress& p) { events.push_back(p); }), "");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, "Started");
  // The field is left out, not sent as 0, so a progress display can tell an unknown size from an
  // empty package.
  EXPECT_FALSE(events.front().data.contains("contentLength"));
}

TEST_F(UpdaterRoundTest, SameVersionIsNoUpdate) {
  publish("#!/bin/sh\n", key, true, "0.1.2");
  updater::Updater u(settings(key.pubBase64));
  auto r = u.check();
  ASSERT_TRUE(r.ok) << r.error;
  // No update is a success with a null value, not an error. A download after it must fail, as
  // check() found nothing to fetch.
  EXPECT_TRUE(r.value.is_null());
  EXPECT_NE(u.download([](const updater::Progress&) {}), "");
}

TEST_F(UpdaterRoundTest, BadSignatureLeavesTheProgramFileAlone) {
  Key stranger(tmp.path() / "k3");
  struct Variant {
    const char* name;
    std::function<void()> setUp;
  };
  const std::string package = "#!/bin/sh\necho evil\n";
  const Variant variants[] = {
      {"signed by another key", [&] { publish(package, stranger); }},
      {"package changed after signing",
       [&] {
         publish(package, key);
         // Only the served package is replaced; the feed and its signature still belong to the
         // original bytes.
         writeFile(root / "pkg", httpResponse(package + "rm -rf ~\n"));
       }},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    v.setUp();
    updater::Updater u(settings(key.pubBase64));
    // check() still succeeds, because a bad package signature can be noticed only once the package
    // is fetched. The refusal is expected from download().
    ASSERT_TRUE(u.check().ok);
    auto err = u.download([](const updater::Progress&) {});
    // rfind from position 0 finds the text only at the very start, so this is a "begins with"
    // test.
    EXPECT_EQ(err.rfind("Update ditolak: ", 0), 0u) << err;
    // A refused download must leave nothing for install() to use.
    EXPECT_NE(u.install(), "");
    EXPECT_EQ(readFile(target), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(stagedLeftBehind());
  }
}

TEST_F(UpdaterRoundTest, MissingOrMalformedKeyRefusesEveryUpdate) {
  publish("#!/bin/sh\necho new\n", key);
  // No key at all, text that is no key, and a real key cut to 60 characters. The published package
  // is properly signed, so the key setting is the only reason to refuse.
  for (const std::string& pub : {std::string(""), std::string("bm90IGEga2V5"), key.pubBase64.substr(0, 60)}) {
    updater::Updater u(settings(pub));
    auto r = u.check();
    EXPECT_FALSE(r.ok) << pub;
    EXPECT_EQ(r.error.rfind("Update ditolak: kunci publik update", 0), 0u) << r.error;
    EXPECT_NE(u.download([](const updater::Progress&) {}), "");
    EXPECT_EQ(readFile(target), "#!/bin/sh\necho old\n");
  }
}

TEST_F(UpdaterRoundTest, FeedFailuresAreReported) {
  struct Case {
    const char* name;
    std::function<void(updater::Settings&)> setUp;
    const char* errorPart;
  };
  const Case cases[] = {
      {"feed missing", [&](updater::Settings&) { writeFile(root / "latest.json", httpResponse("no", true, "404 Not Found")); },
       "HTTP 404"},
      {"feed not json", [&](updater::Settings&) { writeFile(root / "latest.json", httpResponse("<html>")); },
       "bukan JSON"},
      {"untrusted certificate", [&](updater::Settings& s) { s.caFile.clear(); }, "Gagal membaca feed update"},
      {"plain http endpoint", [&](updater::Settings& s) { s.endpoint = "http://127.0.0.1:1/latest.json"; }, "https"},
      {"no endpoint", [&](updater::Settings& s) { s.endpoint.clear(); }, "tidak diatur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishes a good feed afresh before each case, then setUp breaks one thing. An earlier case
    // that overwrote latest.json therefore cannot affect the next.
    publish("#!/bin/sh\n", key);
    auto s = settings(key.pubBase64);
    c.setUp(s);
    updater::Updater u(s);
    auto r = u.check();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
  }
}

TEST_F(UpdaterRoundTest, DownloadNeverWritesThroughALinkAtItsName) {
  const std::string package = "#!/bin/sh\necho new\n";
  publish(package, key);
  const fs::path victim = tmp.path() / "victim";
  writeFile(victim, "keep me");
  // The name the updater will use for its download: a dot, the program's name, ".update-" and the
  // process id. The updater runs inside this process, so getpid() matches.
  const fs::path staged = target.parent_path() / (".tavo-doroz.update-" + std::to_string(getpid()));
  fs::create_symlink(victim, staged);
  updater::Updater u(settings(key.pubBase64));
  ASSERT_TRUE(u.check().ok);
  ASSERT_EQ(u.download([](const updater::Progress&) {}), "");
  EXPECT_EQ(readFile(victim), "keep me");
  // The link itself must be gone from the name, not just its target left unchanged; otherwise
  // install() could put a link in the program's place.
  EXPECT_FALSE(fs::is_symlink(staged));
  ASSERT_EQ(u.install(), "");
  EXPECT_EQ(readFile(target), package);
  EXPECT_EQ(readFile(victim), "keep me");
}

TEST_F(UpdaterRoundTest, PackageThatIsNoProgramIsRefused) {
  // Properly signed, so the signature check lets it through and only the look at the content can
  // refuse it.
  publish("PK\x03\x04 a zip archive, not a program", key);
  updater::Updater u(settings(key.pubBase64));
  ASSERT_TRUE(u.check().ok);
  auto err = u.download([](const updater::Progress&) {});
  EXPECT_NE(err.find("bukan program"), std::string::npos) << err;
  EXPECT_EQ(readFile(target), "#!/bin/sh\necho old\n");
}

}  // namespace

namespace {

TEST(UpdaterStaleDownloads, OnlyDownloadsOfEndedInstancesAreRemoved) {
  TempDir tmp;
  const fs::path program = tmp.path() / "tavo-doroz";
  writeFile(program, "program");
  // A pid that is surely not running: a child that has already been reaped.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Until it is reaped, an ended child still holds its pid and would look alive. After the wait
  // the pid belongs to no process.
  waitpid(gone, nullptr, 0);
  const fs::path stale = tmp.path() / (".tavo-doroz.update-" + std::to_string(gone));
  // This test's own pid stands for an instance that is still running, whose download must be kept.
  const fs::path live = tmp.path() / (".tavo-doroz.update-" + std::to_string(getpid()));
  // Two names that must survive as well: one belongs to another program, the other has no number
  // where the pid should be.
  const fs::path other = tmp.path() / ".other.update-1";
  const fs::path odd = tmp.path() / ".tavo-doroz.update-abc";
  for (const auto& p : {stale, live, other, odd}) writeFile(p, "x");
  updater::remove_stale_downloads(program.string());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_TRUE(fs::exists(program));
}

}  // namespace
