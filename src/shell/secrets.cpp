/*
 * Moves secret settings in and out of the system keychain through asynchronous QtKeychain jobs.
 * protect stores a value and reports a reference text to keep in its place, and unprotect turns
 * that reference back into the value. Both check the key first, then queue a job on the GUI thread
 * whose finished signal calls `done`. Refusals call `done` directly on the caller's thread before
 * returning, so callers must cope with both timings.
 */
#include "shell/secrets.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <qt6keychain/keychain.h>

namespace tavo {
namespace {

std::string unknown_key_text(const std::string& key) {
  return "Kunci rahasia tidak dikenal: " + key;
}

// Runs `fn` on the GUI thread, where the keychain jobs live; false when there is no application.
bool on_gui_thread(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // Always queued, even from the GUI thread, so the job starts only once the event loop runs. `fn`
  // must own what it uses, since the caller has returned by then.
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  return true;
}

std::string write_error_text(QKeychain::Error code, const QString& detail) {
  // With no usable backend the fixed text says enough; other errors add the keychain's own detail
  // in brackets.
  if (code == QKeychain::NoBackendAvailable || code == QKeychain::NotImplemented) return kNoSecretStoreText;
  return std::string(kNoSecretStoreText) + " (" + detail.toStdString() + ")";
}

}  // namespace

bool is_secret_setting_key(const std::string& key) {
  return key == "llm.apiKey" || key == "telegram.botToken";
}

bool is_secret_reference(const std::string& stored) {
  // Searching backwards from position 0 can match only at the start, so the prefix further inside
  // a value doesn't count.
  return stored.rfind(kSecretReferencePrefix, 0) == 0;
}

std::string secret_reference(const std::string& key) {
  // For example, llm.apiKey gives "keyring:v1:llm.apiKey". The text holds no part of the secret,
  // and unprotect compares against exactly this form.
  return kSecretReferencePrefix + key;
}

void SecretStore::protect(const std::string& key, const std::string& value, SecretDone done) const {
  if (!is_secret_setting_key(key)) {
    done(false, unknown_key_text(key));
    return;
  }
  const QString service = QString::fromStdString(service_), qkey = QString::fromStdString(key);
  if (value.empty()) {
    // An empty secret is kept as it stands; the old secret, if any, must not linger in the store.
    const bool posted = on_gui_thread([service, qkey, done] {
      auto* job = new QKeychain::DeletePasswordJob(service);
      job->setInsecureFallback(false);
      job->setKey(qkey);
      QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job*) { done(true, std::string()); });
      job->start();
    });
    if (!posted) done(true, std::string());
    return;
  }
  const QString qvalue = QString::fromStdString(value);
  const bool posted = on_gui_thread([service, qkey, qvalue, key, done] {
    // The job deletes itself after it finishes, which is QtKeychain's default, so nothing here
    // frees it.
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);  // never a plain-text fallback
    job->setKey(qkey);
    job->setTextData(qvalue);
    QObject::connect(job, &QKeychain::Job::finished, [key, done](QKeychain::Job* j) {
      // The reference is handed out only after the write has succeeded; otherwise the setting
      // could point to a secret that was never stored.
      if (j->error() != QKeychain::NoError) {
        done(false, write_error_text(j->error(), j->errorString()));
      } else {
        done(true, secret_reference(key));
      }
    });
    job->start();
  });
  // Without an application no job was queued and `done` hasn't been called yet, so the failure is
  // reported here.
  if (!posted) done(false, kNoSecretStoreText);
}

void SecretStore::unprotect(const std::string& key, const std::string& stored, SecretDone done) const {
  if (!is_secret_setting_key(key)) {
    done(false, unknown_key_text(key));
    return;
  }
  if (!is_secret_reference(stored)) {
    done(true, stored);  // a value stored plain (the empty seed, or written before protection)
    return;
  }
  // A reference must name the key being asked for. With "keyring:v1:telegram.botToken" stored
  // under llm.apiKey, the call fails instead of returning the other setting's secret.
  if (stored != secret_reference(key)) {
    done(false, "Referensi rahasia tidak cocok dengan kunci " + key + ".");
    return;
  }
  const QString service = QString::fromStdString(service_), qkey = QString::fromStdString(key);
  const bool posted = on_gui_thread([service, qkey, key, done] {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(qkey);
    QObject::connect(job, &QKeychain::Job::finished, [key, done](QKeychain::Job* j) {
      // The cast holds because this slot is connected only to the read job created above; textData
      // belongs to that type, not to the base Job.
      auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
      // A missing entry gets its own message, since the keychain works but the secret behind the
      // reference is gone.
      if (read->error() == QKeychain::EntryNotFound) {
        done(false, "Rahasia " + key + " tidak ditemukan di penyimpanan kunci sistem.");
      } else if (read->error() != QKeychain::NoError) {
        done(false, "Rahasia gagal dibaca dari penyimpanan kunci sistem: " + read->errorString().toStdString());
      } else {
        done(true, read->textData().toStdString());
      }
    });
    job->start();
  });
  if (!posted) done(false, "Rahasia gagal dibaca dari penyimpanan kunci sistem: tidak ada event loop.");
}

}  // namespace tavo
