// What the settings page says when the system's credential store (the keyring) will not keep a
// secret or give one back: what happened, what stays off because of it, and what to do. Kept
// beside the text tables, in both interface languages.
import type { Language } from "../../i18n/texts";

const texts = {
  id: {
    tokenNotStored:
      "Token belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi bot tetap mati. Buka kunci keyring, lalu klik Simpan buat coba lagi.",
    tokenUnreadable:
      "Token yang tersimpan nggak bisa dibaca dari keyring sistem (terkunci?), jadi bot nggak jalan. Buka kunci keyring, lalu buka lagi halaman ini.",
    apiKeyNotStored:
      "API key belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi AI nggak dinyalain. Buka kunci keyring, lalu coba lagi.",
    apiKeyUnreadable:
      "API key yang tersimpan nggak bisa dibaca dari keyring sistem (terkunci?). Buka kunci keyring, lalu buka lagi halaman ini.",
    saveFailed: "Sebagian pengaturan gagal disimpan. Coba klik Simpan lagi.",
  },
  en: {
    tokenNotStored:
      "Token not saved: the system keyring is locked or unavailable, so the bot stays off. Unlock the keyring, then click Save to try again.",
    tokenUnreadable:
      "The saved token can't be read from the system keyring (locked?), so the bot isn't running. Unlock the keyring, then open this page again.",
    apiKeyNotStored:
      "API key not saved: the system keyring is locked or unavailable, so AI was not turned on. Unlock the keyring, then try again.",
    apiKeyUnreadable: "The saved API key can't be read from the system keyring (locked?). Unlock the keyring, then open this page again.",
    saveFailed: "Some settings could not be saved. Click Save to try again.",
  },
} as const satisfies Record<Language, Record<string, string>>;

export type KeyringText = keyof (typeof texts)["id"];

export function keyringText(lang: Language, name: KeyringText): string {
  return texts[lang === "en" ? "en" : "id"][name];
}
