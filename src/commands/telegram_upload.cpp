#include "commands/telegram_upload.h"

#include "commands/command_bodies.h"
#include "core/path_containment.h"
#include "core/secret_text.h"
#include "core/utf8_text.h"
#include "platform/workspace_fs.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace tavo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTelegramApiBase = "https://api.telegram.org";

bool is_bot_token(std::string_view t) {
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon < 5) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  const std::string_view key = t.substr(colon + 1);
  if (key.size() < 20) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

CommandAnswer refuse(const std::string& text) { return CommandAnswer::failure(hide_bot_tokens(text)); }

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The name the file goes out under: the last part of its resolved path, or "file" when that is no
// valid UTF-8 text.
std::string upload_name(const fs::path& resolved) {
  try {
    const std::string name = utf8_text(resolved.filename());
    if (!name.empty() && sanitize_utf8(name) == name) return name;
  } catch (...) {
    // a name the system cannot give as UTF-8
  }
  return "file";
}

// Sends the form; an empty result on success (status in `status`), else the refusal text.
std::string upload(const std::string& url, int64_t chatId, const std::string& fileName, const std::string& bytes,
                   const TelegramUploadLimits& limits, long* status) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string connectionFailed = "Gagal kirim ke Telegram. Cek koneksi internet.";

  CURL* easy = curl_easy_init();
  if (!easy) return connectionFailed;
  curl_mime* form = curl_mime_init(easy);
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");

  const std::string chat = std::to_string(chatId);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "chat_id");
  curl_mime_data(part, chat.data(), chat.size());
  part = curl_mime_addpart(form);
  curl_mime_name(part, "document");
  curl_mime_data(part, bytes.data(), bytes.size());
  curl_mime_filename(part, fileName.c_str());

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.stallBytesPerSecond);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limits.totalMs);

  const CURLcode rc = curl_easy_perform(easy);
  if (rc == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(easy);
  curl_mime_free(form);
  curl_slist_free_all(headers);
  return rc == CURLE_OK ? std::string() : connectionFailed;
}

}  // namespace

std::string telegram_api_base() {
#if defined(TAVO_TEST_BUILD)
  // Test builds only: a fake Bot API on this machine.
  if (const char* base = std::getenv("TAVO_TEST_TELEGRAM_API")) {
    const std::string b = base;
    if (b.rfind("http://127.0.0.1:", 0) == 0) return b;
  }
#endif
  return kTelegramApiBase;
}

CommandAnswer send_file_to_telegram(const std::string& apiBase, const std::string& token, int64_t chatId,
                                    const std::string& folder, const std::string& name,
                                    const TelegramUploadLimits& limits) {
  const std::string bot(trim_ascii(token));
  if (!is_bot_token(bot)) return refuse("Format token Telegram tidak valid.");

  const std::string folderText(trim_ascii(folder));
  if (folderText.empty()) return refuse("Folder share belum diset.");
  const std::optional<fs::path> root = resolve_links(utf8_path(folderText));
  if (!root) return refuse("Folder share nggak ketemu.");
  std::error_code ec;
  if (!fs::is_directory(*root, ec)) return refuse("Folder share bukan folder.");

  const fs::path requested = utf8_path(name);
  if (requested.is_absolute() || name.find("..") != std::string::npos) return refuse("Nama file nggak valid.");
  const std::optional<fs::path> file = resolve_links(*root / requested);
  if (!file) return refuse("File nggak ketemu: " + name);
  if (!lies_within(*root, *file)) return refuse("File di luar folder share — ditolak.");

  // The checks above name a file inside; what is sent comes from one descriptor opened by walking
  // down from the share folder without following any link, so a folder swapped for a link after
  // the checks makes the read fail instead of reaching outside. Kind, size and bytes are the
  // opened file's own (never a FIFO that blocks the open). A file the program holds open, such as
  // its own database, is not opened at all ("Gagal baca file: " and the walk's reason).
  platform::PathBelow below{*root, {}};
  for (const fs::path& part : file->lexically_relative(*root)) {
    if (!part.empty() && part != ".") below.parts.push_back(utf8_text(part));
  }
  std::string bytes;
  if (auto e = platform::read_whole_regular_file(below, kTelegramFileLimit, bytes)) {
    switch (e->stage) {
      case platform::FsStage::Kind: return refuse("Itu bukan file.");
      case platform::FsStage::TooLarge: return refuse("File lebih dari 50 MB (limit Telegram bot).");
      default:
        if (e->missing) return refuse("File nggak ketemu: " + name);
        return refuse("Gagal baca file: " + e->text);
    }
  }

  const std::string uploaded = upload_name(*file);
  long status = 0;
  const std::string failed =
      upload(apiBase + "/bot" + bot + "/sendDocument", chatId, uploaded, bytes, limits, &status);
  if (!failed.empty()) return refuse(failed);
  if (status < 200 || status > 299) return refuse("Telegram nolak (HTTP " + std::to_string(status) + ").");
  return CommandAnswer::success(uploaded);
}

CommandAnswer tg_send_file(const std::string& token, int64_t chatId, const std::string& folder,
                           const std::string& name) {
  return send_file_to_telegram(telegram_api_base(), token, chatId, folder, name);
}

}  // namespace tavo
