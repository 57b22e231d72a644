// The fox appearance page ("/tampilan"): the fox's switch, outfit, size and gravity. Each change is
// stored at once, applied to the fox window and announced to the fox page.
import { useEffect, useRef, useState } from "react";
import { emitAppEvent, type AppEvent } from "../bridge/events";
import { setFoxSize, showFox } from "../bridge/hostCommands";
import { foxSizes } from "../fox/foxSizes";
import { useI18n } from "../i18n/I18nProvider";
import { foxAppearances, foxGravityModes, foxSizeModes, getSettingsWithoutSecrets, setSetting, type FoxSizeMode } from "../store/settings";
import { Field, switchOn, Switch, valueOr } from "./settings/controls";
import { PageHead } from "./PageHead";
import "./settings/settings.css";

type FoxChange = Extract<AppEvent, { type: "fox_settings_changed" }>;

export function AppearancePage() {
  const { t } = useI18n();
  const [map, setMap] = useState<Record<string, string>>({});
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    getSettingsWithoutSecrets().then(
      (all) => {
        if (live.current) setMap((own) => ({ ...all, ...own }));
      },
      (e) => console.warn("settings could not be read:", e),
    );
    return () => {
      live.current = false;
    };
  }, []);

  // Each step waits for the one before it; a failing step ends the chain.
  const change = async (key: string, value: string, apply: (() => Promise<unknown>) | null, event: FoxChange) => {
    setMap((m) => ({ ...m, [key]: value }));
    try {
      await setSetting(key, value);
      if (apply) await apply();
      await emitAppEvent(event);
    } catch (e) {
      console.warn(`fox setting ${key} not applied:`, e);
    }
  };

  const enabled = switchOn(map, "fox.enabled", true);

  return (
    <div className="page-narrow appearance-page">
      <PageHead title={t("nav.appearance")} sub={t("appearance.sub")} />
      <div className="settings-group">
        <h3>{t("fox.title")}</h3>
        <Field label={t("fox.enable")}>
          <Switch
            label={t("fox.enable")}
            checked={enabled}
            onChange={(on) =>
              void change("fox.enabled", on ? "true" : "false", () => showFox(on), {
                type: "fox_settings_changed",
                enabled: on,
              })
            }
          />
        </Field>
        <Field label={t("fox.appearance")}>
          <select
            aria-label={t("fox.appearance")}
            value={valueOr(map, "fox.appearance", "base")}
            onChange={(e) =>
              void change("fox.appearance", e.target.value, null, { type: "fox_settings_changed", appearance: e.target.value })
            }
          >
            {foxAppearances.map((a) => (
              <option key={a} value={a}>
                {t(`fox.appearance.${a}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t("fox.size")}>
          <select
            aria-label={t("fox.size")}
            value={valueOr(map, "fox.size", "small")}
            onChange={(e) => {
              const size = e.target.value as FoxSizeMode;
              const dims = foxSizes[size] ?? foxSizes.small;
              void change("fox.size", size, () => setFoxSize(dims.windowWidth, dims.windowHeight), {
                type: "fox_settings_changed",
                size,
              });
            }}
          >
            {foxSizeModes.map((s) => (
              <option key={s} value={s}>
                {t(`fox.size.${s}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t("fox.gravity")}>
          <select
            aria-label={t("fox.gravity")}
            value={valueOr(map, "fox.gravityMode", "floor")}
            onChange={(e) =>
              void change("fox.gravityMode", e.target.value, null, { type: "fox_settings_changed", gravityMode: e.target.value })
            }
          >
            {foxGravityModes.map((g) => (
              <option key={g} value={g}>
                {t(`fox.gravity.${g}`)}
              </option>
            ))}
          </select>
        </Field>
      </div>
    </div>
  );
}
