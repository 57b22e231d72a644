// The fox window. Until the animated fox lands it shows the fox's head, still, on a transparent
// window, so the desktop is not covered by an empty box.
import { useEffect } from "react";

export function FoxWindow() {
  useEffect(() => {
    const html = document.documentElement;
    html.style.background = "transparent";
    document.body.style.background = "transparent";
  }, []);
  return (
    <div
      data-window="fox"
      style={{ width: "100%", height: "100%", display: "flex", alignItems: "flex-end", justifyContent: "center" }}
    >
      <img
        src="/fox-head-transparent.png"
        alt="Tavo"
        draggable={false}
        style={{ width: "70%", height: "auto", maxHeight: "100%", objectFit: "contain", userSelect: "none" }}
      />
    </div>
  );
}
