// Small controls of the settings and appearance pages.
import type { ReactNode } from "react";

/** The default when the key is absent, otherwise true exactly when the text is "true" or "1". */
export function readFlag(map: Record<string, string>, key: string, fallback: boolean): boolean {
  if (!Object.prototype.hasOwnProperty.call(map, key)) return fallback;
  const text = map[key];
  return text === "true" || text === "1";
}

/**
 * Whether a switch of the settings and appearance pages shows on: the default while the key is
 * absent, otherwise on exactly when the text is "true".
 */
export function switchOn(map: Record<string, string>, key: string, fallback: boolean): boolean {
  if (!Object.prototype.hasOwnProperty.call(map, key)) return fallback;
  return map[key] === "true";
}

/** The page value of a key, or the default shown while the key is absent. */
export function valueOr(map: Record<string, string>, key: string, fallback: string): string {
  return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : fallback;
}

export function Switch({ checked, onChange, label }: { checked: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <label className="switch">
      <input type="checkbox" role="switch" aria-label={label} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span className="slider" />
    </label>
  );
}

/** A row of label and control. */
export function Field({ label, title, children }: { label: ReactNode; title?: string; children: ReactNode }) {
  return (
    <div className="field">
      <div className="field-label" title={title}>
        {label}
      </div>
      <div className="field-control">{children}</div>
    </div>
  );
}
