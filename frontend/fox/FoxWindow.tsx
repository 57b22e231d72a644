// The fox view of the window `fox`: the speech bubble, the fox itself (which can be picked up and
// carried) and its right-click menu. The behaviour lives in FoxController; this view draws its
// snapshot and hands it the pointer, the menu, the window's visibility and the events.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore, type PointerEvent } from "react";
import { FoxController, type FoxControllerDeps } from "./foxController";
import { connectFoxEvents } from "./foxEvents";
import { pageFoxDeps } from "./foxPorts";
import { FoxSprite } from "./FoxSprite";
import { FoxBubble } from "./FoxBubble";
import { FoxMenu, type FoxMenuActions } from "./FoxMenu";
import { measureFoxRegion } from "./foxInputRegion";

import "./fox.css";

/** The input region follows pictures that arrive late at most this often. */
const regionFollowMs = 100;

export function FoxWindow({ deps }: { deps?: FoxControllerDeps } = {}) {
  const foxDeps = useMemo(() => deps ?? pageFoxDeps(), [deps]);
  const fox = useMemo(() => new FoxController(foxDeps), [foxDeps]);
  const view = useSyncExternalStore(fox.subscribe, fox.getView);

  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
    fox.setVisible(document.visibilityState !== "hidden");
    const onVisibility = () => fox.setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", onVisibility);
    let disconnect: (() => Promise<void>) | null = null;
    let live = true;
    void connectFoxEvents(fox).then(
      (off) => {
        if (live) disconnect = off;
        else void off();
      },
      () => undefined,
    );
    void fox.mount();
    return () => {
      live = false;
      document.removeEventListener("visibilitychange", onVisibility);
      fox.unmount();
      void disconnect?.();
    };
  }, [fox]);

  // A right click anywhere opens the fox's own menu, with the pointer on it. The pointer leaving the
  // menu (a move anywhere else in the page, or out of the window: each a sign the controller checks
  // against where the pointer is), a press outside it, or Escape closes it.
  useEffect(() => {
    const outsideMenu = (e: Event) => !(e.target as Element | null)?.closest?.(".fox-menu");
    const onContextMenu = (e: MouseEvent) => {
      e.preventDefault();
      fox.openMenu(e.clientX, e.clientY);
    };
    const onPointerDown = (e: Event) => {
      if (fox.getView().menu && outsideMenu(e)) fox.closeMenu();
    };
    const onPointerMove = (e: Event) => {
      if (fox.getView().menu?.placed && outsideMenu(e)) void fox.checkPointer();
    };
    const onLeaveWindow = () => {
      if (fox.getView().menu?.placed) void fox.checkPointer();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") fox.closeMenu();
    };
    const page = document.documentElement;
    document.addEventListener("contextmenu", onContextMenu);
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("pointermove", onPointerMove, true);
    page.addEventListener("mouseleave", onLeaveWindow);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("contextmenu", onContextMenu);
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("pointermove", onPointerMove, true);
      page.removeEventListener("mouseleave", onLeaveWindow);
      document.removeEventListener("keydown", onKey);
    };
  }, [fox]);

  const actions = useMemo<FoxMenuActions>(
    () => ({
      close: () => fox.closeMenu(),
      pointerLeft: () => void fox.checkPointer(),
      openMain: () => fox.openMainWindow(),
      openQuickAdd: () => fox.openQuickAdd(),
      chooseSize: (m) => void fox.chooseSize(m),
      chooseGravity: (m) => void fox.chooseGravity(m),
      hideFox: () => void fox.hideFox(),
    }),
    [fox],
  );

  // The window takes the pointer only where the fox, its mark, its bubble and its menu are drawn:
  // measured whenever what is shown changes, never per walk step or window move, nor while a
  // bubble types (it is laid out whole from the start).
  const pageRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const page = pageRef.current;
    if (!page || !view.visible) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let last = 0;
    const send = () => {
      timer = undefined;
      last = Date.now();
      fox.setInputRegion(measureFoxRegion(page, view.state, view.outfit));
    };
    const soon = () => {
      if (timer === undefined) timer = setTimeout(send, Math.max(0, last + regionFollowMs - Date.now()));
    };
    send();
    // a picture that arrives after the pose was shown
    page.addEventListener("load", soon, true);
    return () => {
      clearTimeout(timer);
      page.removeEventListener("load", soon, true);
    };
  }, [fox, view.state, view.size, view.outfit, view.bubble, view.menu, view.stage, view.visible]);

  const onMenuMeasured = useCallback((width: number, height: number) => void fox.placeMenu(width, height), [fox]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (fox.startFoxHold(e, e.currentTarget)) e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (fox.dragFoxTo(e.pointerId, e.screenX, e.screenY)) e.preventDefault();
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    fox.dropFox(e.pointerId);
  };
  const onPointerCancel = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    fox.cancelFoxHold(e.pointerId);
  };

  const stage = view.stage;
  return (
    <div
      ref={pageRef}
      className={`fox-window fox-gravity-${view.gravity}${view.visible ? "" : " fox-paused"}`}
      data-window="fox"
      style={stage ? { left: stage.left, top: stage.top, width: stage.width, height: stage.height, right: "auto", bottom: "auto" } : undefined}
    >
      {view.bubble ? <FoxBubble message={view.bubble} running={view.visible} /> : null}
      <div
        className="fox-drag"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onLostPointerCapture={(e) => fox.cancelFoxHold(e.pointerId)}
      >
        <FoxSprite sizeMode={view.size} state={view.state} outfit={view.outfit} running={view.visible} />
      </div>
      {view.menu ? <FoxMenu x={view.menu.x} y={view.menu.y} placed={view.menu.placed} actions={actions} onMeasured={onMenuMeasured} /> : null}
    </div>
  );
}
