// The updater's transfers over https with libcurl: the feed document and the package, with progress.
// Only https is spoken, redirects included; the server's certificate is always checked.
#pragma once

#include "platform/program_file.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace tavo::updater {

struct TransferOptions {
  std::string caFile;   // extra trusted CA bundle (test builds only); empty for the system's
  std::string version;  // the running version, for the user agent
};

struct Progress {
  std::string event;  // "Started", "Progress", "Finished"
  nlohmann::json data;
};
using ProgressSink = std::function<void(const Progress&)>;

// Reads the feed document (at most 1 MiB, within 30 seconds). False with the error text when it
// could not.
bool fetch_feed(const std::string& url, const TransferOptions& options, std::string& body, std::string& error);

// Downloads the package (at most 512 MiB) into `file`, then makes the file durable and closes it.
// Progress: "Started" ({contentLength} when known) once the server answered, "Progress"
// ({chunkLength}) merged up to 256 KiB or 100 ms, "Finished" after the file is complete. Empty
// on success, else the error text (the file is closed then too).
std::string download_package(const std::string& url, const TransferOptions& options, platform::NewFile& file,
                             const ProgressSink& progress);

}  // namespace tavo::updater
