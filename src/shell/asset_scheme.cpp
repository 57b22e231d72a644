/*
 * Turns a URL of the app scheme into a table key and answers the job from memory. requestStarted
 * gets the key from asset_request_path, finds and unpacks the asset, adds the policy to HTML and
 * hands over a buffer. Each path through it ends in one fail or one reply.
 */
#include "shell/asset_scheme.h"

#include "shell/asset_table.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace tavo {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

std::optional<std::string> asset_request_path(const QUrl& url) {
  if (!url.isValid() || url.host() != QLatin1String(kAppHost) || url.port() != -1 || !url.userInfo().isEmpty() ||
      url.hasQuery()) {
    return std::nullopt;
  }
  // Checked on the still encoded path, since after decoding "/a%2Fb" reads the same as "/a/b".
  static const QRegularExpression encodedTrick(QStringLiteral("%(2e|2f|5c|00)"), QRegularExpression::CaseInsensitiveOption);
  if (url.path(QUrl::FullyEncoded).contains(encodedTrick)) return std::nullopt;
  std::string path = url.path(QUrl::FullyDecoded).toStdString();
  if (path.empty() || path == "/") return std::string("/index.html");
  if (path.front() != '/' || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Every segment after the leading slash must be a plain name.
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view seg = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // For "/a//b" the second pass starts at 3 and finds an empty segment, so the path is refused;
    // a trailing slash, as in "/js/", fails the same way.
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

AssetSchemeHandler::AssetSchemeHandler(std::string policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), policy_(std::move(policy)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::optional<std::string> key = asset_request_path(url);
  const Asset* asset = key ? find_asset(*key) : nullptr;
  // A refused URL and an unknown key both arrive here as a null asset.
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  std::optional<std::string> bytes = decompress_asset(*asset);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  const std::string& path = *key;
  // A string_view need not end in a NUL, so the length is passed along.
  QByteArray mime(asset_mime_type(path).data(), static_cast<qsizetype>(asset_mime_type(path).size()));
  if (is_html_path(path)) {
    // This engine cannot set reply headers on a custom scheme, so the policy travels in the document.
    *bytes = inject_csp_meta(*bytes, policy_);
    mime += "; charset=utf-8";
  }
  // The reply is read after this function returns, so the buffer belongs to the job and setData
  // gets a deep copy of the local bytes.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace tavo
