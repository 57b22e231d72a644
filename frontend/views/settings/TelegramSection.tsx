// The Telegram bot of the connections tab: the token (checked with Telegram after a pause in
// typing), the allowed chat id, the status row and the file share.
import { useI18n } from "../../i18n/I18nProvider";
import { keyringText } from "./keyringTexts";
import { isValidChatId } from "../../telegram/api";
import { Field, switchOn, Switch } from "./controls";
import type { PageValues } from "./pageValues";

export interface TokenCheckState {
  running: boolean;
  result: { ok: boolean; message: string } | null;
  /** The stored token could not be read back from the credential store when the page was loaded. */
  tokenUnreadable: boolean;
  onTokenChange: (text: string) => void;
}

function StatusRow({ page, check }: { page: PageValues; check: TokenCheckState }) {
  const { t, lang } = useI18n();
  const enabled = page.values["telegram.enabled"] === "true";
  const chatId = (page.values["telegram.allowedChatId"] ?? "").trim();
  let text: string;
  let tone: "dim" | "text-green" | "text-red";
  if (check.running) {
    text = t("tg.connecting");
    tone = "dim";
  } else if (check.result) {
    text = check.result.message;
    tone = check.result.ok ? "text-green" : "text-red";
  } else if (check.tokenUnreadable) {
    // whatever the switch says, a bot whose token cannot be read does not run
    text = keyringText(lang, "tokenUnreadable");
    tone = "text-red";
  } else if (enabled && chatId !== "" && !isValidChatId(chatId)) {
    text = t("tg.invalidChatId");
    tone = "text-red";
  } else if (enabled && chatId === "") {
    text = t("tg.fillChatId");
    tone = "dim";
  } else if (enabled) {
    text = t("tg.active");
    tone = "text-green";
  } else {
    text = t("tg.notConnected");
    tone = "dim";
  }
  return (
    <span className={`settings-result ${tone}`} data-testid="tg-status">
      {text}
    </span>
  );
}

export function TelegramSection({ page, check }: { page: PageValues; check: TokenCheckState }) {
  const { t } = useI18n();
  const { values, storeNow } = page;
  return (
    <div className="settings-group">
      <h3>{t("tg.title")}</h3>
      <p className="dim">{t("tg.desc")}</p>
      <ol className="tg-steps">
        {[1, 2, 3, 4, 5].map((n) => (
          <li key={n}>{t(`tg.step${n}`)}</li>
        ))}
      </ol>
      <p className="dim tg-note">{t("tg.note")}</p>
      <Field label={t("tg.botToken")}>
        <input
          type="password"
          autoComplete="off"
          aria-label={t("tg.botToken")}
          placeholder={t("tg.token.placeholder")}
          value={values["telegram.botToken"] ?? ""}
          onChange={(e) => check.onTokenChange(e.target.value)}
        />
      </Field>
      <Field label={t("tg.allowedChatId")}>
        <input
          aria-label={t("tg.allowedChatId")}
          placeholder={t("tg.chatId.placeholder")}
          value={values["telegram.allowedChatId"] ?? ""}
          onChange={(e) => void storeNow("telegram.allowedChatId", e.target.value.trim())}
        />
      </Field>
      <Field label={<span className="tg-status-label">{t("tg.status")}</span>}>
        <StatusRow page={page} check={check} />
      </Field>
      <Field label={t("tg.share.enable")}>
        <Switch
          label={t("tg.share.enable")}
          checked={switchOn(values, "telegram.shareEnabled", false)}
          onChange={(on) => void storeNow("telegram.shareEnabled", on ? "true" : "false")}
        />
      </Field>
      <Field label={t("tg.share.folder")}>
        <input
          aria-label={t("tg.share.folder")}
          placeholder={t("tg.share.folder.ph")}
          value={values["telegram.shareFolder"] ?? ""}
          onChange={(e) => void storeNow("telegram.shareFolder", e.target.value)}
        />
      </Field>
      <p className="dim tg-note">{t("tg.share.desc")}</p>
    </div>
  );
}
