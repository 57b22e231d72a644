// The fox's right-click menu: the main window, quick add, the three sizes, the two gravity modes and
// hiding the fox. It closes when the pointer leaves it.
import { useLayoutEffect, useRef } from "react";
import type { FoxGravityMode, FoxSizeMode } from "../store/settings";

export interface FoxMenuActions {
  close(): void;
  /** The pointer has left the menu: it closes once the pointer is found off it. */
  pointerLeft(): void;
  openMain(): void;
  openQuickAdd(): void;
  chooseSize(mode: FoxSizeMode): void;
  chooseGravity(mode: FoxGravityMode): void;
  hideFox(): void;
}

export const foxMenuItems: ReadonlyArray<{ text: string; run: (a: FoxMenuActions) => void }> = [
  { text: "Buka Tavo", run: (a) => a.openMain() },
  { text: "Tambah tugas cepat", run: (a) => a.openQuickAdd() },
  { text: "Ukuran: taskbar", run: (a) => a.chooseSize("taskbar") },
  { text: "Ukuran: desktop", run: (a) => a.chooseSize("small") },
  { text: "Ukuran: besar", run: (a) => a.chooseSize("big") },
  { text: "Gravitasi: turun ke bawah", run: (a) => a.chooseGravity("floor") },
  { text: "Gravitasi: tetap di posisi", run: (a) => a.chooseGravity("sticky") },
  { text: "Sembunyikan fox", run: (a) => a.hideFox() },
];

export interface FoxMenuProps {
  x: number;
  y: number;
  /** False until the menu has its place; it stays invisible till then. */
  placed?: boolean;
  actions: FoxMenuActions;
  /** Told the menu's size once it is drawn, so that it can be given room. */
  onMeasured?: (width: number, height: number) => void;
}

export function FoxMenu({ x, y, placed = true, actions, onMeasured }: FoxMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (placed || !ref.current || !onMeasured) return;
    const r = ref.current.getBoundingClientRect();
    onMeasured(r.width, r.height);
  }, [placed, onMeasured]);

  return (
    <div
      ref={ref}
      className="fox-menu"
      role="menu"
      style={{ left: x, top: y, visibility: placed ? undefined : "hidden" }}
      onPointerLeave={() => actions.pointerLeft()}
    >
      {foxMenuItems.map((item) => (
        <button key={item.text} type="button" role="menuitem" onClick={() => item.run(actions)}>
          {item.text}
        </button>
      ))}
    </div>
  );
}
