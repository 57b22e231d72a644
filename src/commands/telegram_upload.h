// The body of tg_send_file: one file of the share folder uploaded to a Telegram chat with the Bot
// API's sendDocument, after the token, the folder and the file have been checked again here.
#pragma once

#include "core/command_call.h"

#include <cstdint>
#include <string>

namespace tavo {

// The largest file the bot may send: 50 MiB.
inline constexpr uint64_t kTelegramFileLimit = 52'428'800;

// Time limits of the upload: for the connection, for a transfer that stops moving (fewer than
// `stallBytesPerSecond` bytes a second for `stallSeconds`, waiting for the answer included), and
// for the whole request, so a peer that keeps a slow trickle going cannot hold the bot for good
// (50 MiB within ten minutes needs about 90 KB a second).
struct TelegramUploadLimits {
  long connectTimeoutMs = 20'000;
  long stallSeconds = 60;
  long stallBytesPerSecond = 1;
  long totalMs = 600'000;
};

// The Bot API's address. Test builds may point it at a fake on 127.0.0.1 (TAVO_TEST_TELEGRAM_API).
std::string telegram_api_base();

// Checks and uploads; answers the uploaded file's name or one of the Indonesian error texts.
CommandAnswer send_file_to_telegram(const std::string& apiBase, const std::string& token, int64_t chatId,
                                    const std::string& folder, const std::string& name,
                                    const TelegramUploadLimits& limits = {});

}  // namespace tavo
