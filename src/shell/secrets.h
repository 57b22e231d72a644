// Secrets at rest: the two secret settings (llm.apiKey and telegram.botToken) are kept in the
// operating system's credential store (Secret Service on Linux, Credential Manager on Windows,
// through QtKeychain) under the application's identifier; the settings row keeps only a reference
// text "keyring:v1:<key>". A secret is never stored plain: without a credential store, protect
// fails. Keychain jobs run on the GUI thread (they are Qt jobs); callers may be on any thread.
#pragma once

#include <functional>
#include <string>

namespace tavo {

inline constexpr const char* kSecretReferencePrefix = "keyring:v1:";
inline constexpr const char* kNoSecretStoreText = "Penyimpanan kunci sistem tidak tersedia; rahasia tidak disimpan.";

bool is_secret_setting_key(const std::string& key);
bool is_secret_reference(const std::string& stored);
std::string secret_reference(const std::string& key);

// The result: ok with the value, or not ok with the error text for the page.
using SecretDone = std::function<void(bool ok, std::string valueOrError)>;

class SecretStore {
 public:
  explicit SecretStore(std::string service) : service_(std::move(service)) {}

  // Stores `value` under `key` and gives the reference text; an empty value deletes any stored
  // secret and gives "" (an empty setting is kept as it stands).
  void protect(const std::string& key, const std::string& value, SecretDone done) const;
  // Gives the plain value of a stored text: the secret that a reference names, or the text itself
  // when it is not a reference.
  void unprotect(const std::string& key, const std::string& stored, SecretDone done) const;

 private:
  std::string service_;
};

}  // namespace tavo
