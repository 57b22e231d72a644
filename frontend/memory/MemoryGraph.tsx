// The memory map of the settings' memory tab: an SVG picture that can be panned (drag the
// background), zoomed (wheel, "+", "−") and rearranged (drag a node, which pins it), with a slow
// drift that can be switched off. React draws the picture; the node and line positions are written
// straight onto their elements by `paint`, so an animation frame touches no React state.
//
// The frames run only while the view is mounted, the page is visible and the switch is on. All
// memory texts are text nodes: values come from chat and from the model.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { emptyMemoryGroups, groupMemories, memoryCategories, type MemoryGroups } from "./memories";
import {
  buildMemoryGraph,
  carryDisplayed,
  centerId,
  clampZoom,
  driftStep,
  graphViewBox,
  graphViewWidth,
  layoutMemoryGraph,
  memoryCategoryColors,
  readGraphAnimation,
  stableHash,
  targetOf,
  webLinks,
  wheelZoom,
  writeGraphAnimation,
  type GraphNode,
  type Point,
  type Positions,
} from "./graph";
import "./memory.css";

type Drag = { kind: "pan" } | { kind: "node"; id: string };

const pageVisible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

/** Whether the page is shown (false while its window is hidden or minimised). */
function usePageVisible(): boolean {
  const [visible, setVisible] = useState(pageVisible);
  useEffect(() => {
    const update = () => setVisible(pageVisible());
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}

/** The wait between steps while the drift alone moves the nodes (by less than a pixel a frame). */
const slowStepMs = 100;
/** Nodes moving this many screen pixels a frame or more are moved on every display frame. */
const fastPixelsPerFrame = 0.25;
/** A step after a long pause (a busy page) counts as at most this many frames. */
const maxStepFrames = 15;

/** Positions as written on the elements: one decimal is well below a pixel at any zoom. */
const fmt = (v: number) => (Math.round(v * 10) / 10).toString();

interface Painted {
  nodes: Array<{ el: Element; id: string; last: string }>;
  lines: Array<{ el: Element; a: string; b: string; last: string }>;
}

export function MemoryGraph() {
  const { t } = useI18n();
  const [groups, setGroups] = useState<MemoryGroups | null>(null);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState<Point>({ x: 0, y: 0 });
  const [dragging, setDragging] = useState(false);
  const [hovered, setHovered] = useState<string | null>(null);
  const [tip, setTip] = useState<Point | null>(null);
  const [anim, setAnim] = useState(readGraphAnimation);
  const visible = usePageVisible();

  const svgRef = useRef<SVGSVGElement | null>(null);
  const drag = useRef<Drag | null>(null);
  const lastPointer = useRef<Point>({ x: 0, y: 0 });
  const pins = useRef<Positions>(new Map());
  const displayed = useRef<Positions>(new Map());
  const painted = useRef<Painted>({ nodes: [], lines: [] });
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;

  useEffect(() => {
    let live = true;
    groupMemories().then(
      (g) => live && setGroups(g),
      (e) => {
        console.warn("memories could not be read:", e);
        if (live) setGroups(emptyMemoryGroups());
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const model = useMemo(() => buildMemoryGraph(groups ?? emptyMemoryGroups(), t), [groups, t]);
  const layout = useMemo(() => layoutMemoryGraph(model.nodes, model.links), [model]);
  const web = useMemo(() => webLinks(model.nodes, layout), [model, layout]);
  const layoutRef = useRef(layout);
  layoutRef.current = layout;

  const sections = model.nodes.filter((n) => n.kind === "section");
  const facts = model.nodes.filter((n) => n.kind === "fact");

  // Where each node was last drawn, in view units.
  const drawn = useRef<Positions>(new Map());

  /** Writes the displayed positions (or the targets, before a node has one) onto the elements. */
  const paint = useCallback(() => {
    const at = (id: string) => displayed.current.get(id) ?? targetOf(id, layoutRef.current, pins.current);
    for (const node of painted.current.nodes) {
      const p = at(node.id);
      drawn.current.set(node.id, p);
      const next = `translate(${fmt(p.x)} ${fmt(p.y)})`;
      if (next !== node.last) {
        node.el.setAttribute("transform", next);
        node.last = next;
      }
    }
    for (const line of painted.current.lines) {
      const a = at(line.a);
      const b = at(line.b);
      const x1 = fmt(a.x), y1 = fmt(a.y), x2 = fmt(b.x), y2 = fmt(b.y);
      const next = `${x1} ${y1} ${x2} ${y2}`;
      if (next !== line.last) {
        line.el.setAttribute("x1", x1);
        line.el.setAttribute("y1", y1);
        line.el.setAttribute("x2", x2);
        line.el.setAttribute("y2", y2);
        line.last = next;
      }
    }
  }, []);

  /** The largest distance, in screen pixels, between a node's displayed and drawn positions. */
  const pixelsMoved = useCallback(() => {
    const width = svgRef.current?.getBoundingClientRect().width ?? 0;
    const pixelsPerUnit = ((width > 0 ? width : graphViewWidth) / graphViewWidth) * zoomRef.current;
    let most = 0;
    for (const [id, p] of displayed.current) {
      const q = drawn.current.get(id);
      if (!q) return Infinity;
      most = Math.max(most, (p.x - q.x) ** 2 + (p.y - q.y) ** 2);
    }
    return Math.sqrt(most) * pixelsPerUnit;
  }, []);

  // A new layout: shown nodes stay where they are (new ones start near the centre) while the
  // drift carries them over; without the drift every node sits on its target.
  useLayoutEffect(() => {
    if (anim) {
      displayed.current = carryDisplayed(displayed.current, layout);
    } else {
      const next: Positions = new Map();
      for (const id of layout.keys()) next.set(id, targetOf(id, layout, pins.current));
      displayed.current = next;
    }
  }, [layout, anim]);

  // After every render: find the positioned elements again and put them in place.
  useLayoutEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    painted.current = {
      nodes: Array.from(svg.querySelectorAll("[data-node]"), (el) => ({ el, id: el.getAttribute("data-node")!, last: "" })),
      lines: Array.from(svg.querySelectorAll("line[data-a]"), (el) => ({
        el,
        a: el.getAttribute("data-a")!,
        b: el.getAttribute("data-b")!,
        last: "",
      })),
    };
    paint();
  });

  // The drift. While nodes move visibly (spreading out, easing back after a reset) every display
  // frame takes a step and redraws. The drift alone moves them about two pixels a second: then a
  // step every 100 ms checks whether some node has moved a whole pixel since it was drawn, and
  // only then asks for a frame to redraw in. Each frame the engine runs costs CPU, redrawn or not.
  useEffect(() => {
    if (!anim || !visible) return;
    let frameId = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last: number | null = null;
    let drawnAt = performance.now();
    const step = (now: number) => {
      const frames = last === null ? 1 : Math.min(maxStepFrames, Math.max(0, ((now - last) * 60) / 1000));
      last = now;
      const d = drag.current;
      driftStep(displayed.current, layoutRef.current, pins.current, d?.kind === "node" ? d.id : null, now / 1000, frames);
    };
    const wait = () => {
      timer = setTimeout(onTimer, slowStepMs);
    };
    const onFrame = (now: number) => {
      frameId = 0;
      step(now);
      const moved = pixelsMoved();
      const perFrame = moved / Math.max(1, ((now - drawnAt) * 60) / 1000);
      if (moved >= 1) {
        paint();
        drawnAt = now;
      }
      if (perFrame >= fastPixelsPerFrame) frameId = requestAnimationFrame(onFrame);
      else wait();
    };
    function onTimer() {
      timer = null;
      step(performance.now());
      if (pixelsMoved() >= 1) frameId = requestAnimationFrame(onFrame);
      else wait();
    }
    frameId = requestAnimationFrame(onFrame);
    return () => {
      cancelAnimationFrame(frameId);
      if (timer !== null) clearTimeout(timer);
    };
  }, [anim, visible, paint, pixelsMoved]);

  // The wheel zooms the picture and must not scroll the page around it: a listener that may
  // cancel the default (React's wheel listeners are passive).
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setZoom((z) => wheelZoom(z, e.deltaY));
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, []);

  /** View units per screen pixel. */
  const unitsPerPixel = () => {
    const width = svgRef.current?.getBoundingClientRect().width ?? 0;
    return width > 0 ? graphViewWidth / width : 1;
  };

  const capture = (pointerId: number) => {
    try {
      svgRef.current?.setPointerCapture?.(pointerId);
    } catch {
      // a pointer that is already gone
    }
  };

  const startDrag = (next: Drag, e: ReactPointerEvent) => {
    drag.current = next;
    lastPointer.current = { x: e.clientX, y: e.clientY };
    setDragging(true);
    capture(e.pointerId);
  };

  /** Pressing on a section or a fact drags that node; the press does not reach the background. */
  const grab = (id: string) => (e: ReactPointerEvent) => {
    e.stopPropagation();
    startDrag({ kind: "node", id }, e);
  };

  const endDrag = () => {
    if (!drag.current) return;
    drag.current = null;
    setDragging(false);
  };

  const onPointerMove = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const f = unitsPerPixel();
    const dx = (e.clientX - lastPointer.current.x) * f;
    const dy = (e.clientY - lastPointer.current.y) * f;
    lastPointer.current = { x: e.clientX, y: e.clientY };
    if (d.kind === "pan") {
      setPan((p) => ({ x: p.x + dx, y: p.y + dy }));
      return;
    }
    const from = pins.current.get(d.id) ?? displayed.current.get(d.id) ?? { x: 0, y: 0 };
    const to = { x: from.x + dx / zoomRef.current, y: from.y + dy / zoomRef.current };
    pins.current.set(d.id, to);
    displayed.current.set(d.id, { ...to });
    paint();
  };

  const reset = () => {
    setZoom(1);
    setPan({ x: 0, y: 0 });
    pins.current.clear();
    const next: Positions = new Map();
    for (const [id, p] of layout) next.set(id, { ...p });
    displayed.current = next;
    paint();
  };

  const toggleAnimation = () => {
    const next = !anim;
    writeGraphAnimation(next);
    setAnim(next);
  };

  // Hovering a fact highlights it, its section and the facts its web links join it to.
  const highlighted = useMemo(() => {
    if (!hovered) return null;
    const node = model.nodes.find((n) => n.id === hovered);
    const set = new Set([hovered]);
    if (node?.cat) set.add(`sec:${node.cat}`);
    for (const l of web) {
      if (l.a === hovered) set.add(l.b);
      if (l.b === hovered) set.add(l.a);
    }
    return set;
  }, [hovered, model, web]);
  const op = (id: string) => (id === centerId || !highlighted || highlighted.has(id) ? 1 : 0.12);

  const C = model.scale;
  const hoveredNode = hovered ? facts.find((n) => n.id === hovered) : undefined;

  const factNode = (n: GraphNode) => {
    const color = memoryCategoryColors[n.cat!];
    const isHovered = n.id === hovered;
    const r = (2.6 + (n.conf ?? 0.5) * 3) * C * (isHovered ? 1.8 : 1);
    return (
      <g
        key={n.id}
        data-node={n.id}
        className="memgraph-node memgraph-fact-node"
        opacity={op(n.id)}
        onPointerDown={grab(n.id)}
        onPointerEnter={(e) => {
          setHovered(n.id);
          setTip({ x: e.clientX, y: e.clientY });
        }}
        onPointerMove={(e) => setTip({ x: e.clientX, y: e.clientY })}
        onPointerLeave={() => setHovered((h) => (h === n.id ? null : h))}
      >
        <circle r={2.6 * r} fill={color} opacity={isHovered ? 0.3 : 0.14} />
        <circle r={r} fill={color} fillOpacity={0.6 + stableHash(n.id + "o") * 0.4} />
        {isHovered && (
          <text className="memgraph-fact" y={-r - 5} fontSize={11} textAnchor="middle">
            {n.label}
          </text>
        )}
      </g>
    );
  };

  const sectionNode = (n: GraphNode) => {
    const color = memoryCategoryColors[n.cat!];
    const r = Math.max(4.5, 7 * C);
    return (
      <g
        key={n.id}
        data-node={n.id}
        className="memgraph-node memgraph-section-node"
        opacity={op(n.id)}
        onPointerDown={grab(n.id)}
      >
        <circle r={2.4 * r} fill={color} opacity={0.18} />
        <circle r={r} fill={color} />
        <text className="memgraph-cat" y={r + 13} textAnchor="middle" fill={color}>
          {n.label}
          {" · "}
          {model.counts[n.cat!]}
        </text>
      </g>
    );
  };

  return (
    <div className="memgraph-block">
      <div className="memgraph-head">
        <h3>
          {"🧠 "}
          {t("mem.graph")}
        </h3>
        <div className="memgraph-buttons">
          <button type="button" className={"btn small" + (anim ? " primary" : "")} title={t("mem.graph.anim")} onClick={toggleAnimation}>
            <span className="memgraph-anim-icon">{anim ? "⏸" : "▶"}</span> {t("mem.graph.anim")}
          </button>
          <button type="button" className="btn small" onClick={() => setZoom((z) => clampZoom(z / 1.2))}>
            −
          </button>
          <button type="button" className="btn small" onClick={() => setZoom((z) => clampZoom(z * 1.2))}>
            +
          </button>
          <button type="button" className="btn small" onClick={reset}>
            {t("mem.graph.reset")}
          </button>
        </div>
      </div>
      <div className="memgraph-wrap">
        <svg
          ref={svgRef}
          className={"memgraph" + (dragging ? " grabbing" : "") + (anim && visible ? " drifting" : "")}
          viewBox={graphViewBox}
          role="img"
          aria-label={t("mem.graph")}
          onPointerDown={(e) => startDrag({ kind: "pan" }, e)}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          onPointerLeave={endDrag}
        >
          <defs>
            <radialGradient id="memCenterGrad" cx="35%" cy="30%" r="75%">
              <stop offset="0%" stopColor="#fff" />
              <stop offset="55%" stopColor="#ffb27a" />
              <stop offset="100%" stopColor="#ff7a3c" />
            </radialGradient>
          </defs>
          <g className="memgraph-view" transform={`translate(${pan.x} ${pan.y}) scale(${zoom})`}>
            {sections.map((s) => (
              <line
                key={`c:${s.id}`}
                data-a={centerId}
                data-b={s.id}
                stroke={memoryCategoryColors[s.cat!]}
                strokeWidth={1}
                strokeOpacity={0.16 * op(s.id)}
              />
            ))}
            {web.map((l) => (
              <line
                key={`w:${l.a}:${l.b}`}
                data-a={l.a}
                data-b={l.b}
                className={l.bridge ? "memgraph-bridge" : undefined}
                stroke={l.color}
                strokeWidth={l.bridge ? 0.6 : 0.9}
                strokeOpacity={(l.bridge ? 0.09 : 0.18) * op(l.a) * op(l.b)}
              />
            ))}
            {facts.map(factNode)}
            {sections.map(sectionNode)}
            <g data-node={centerId} className="memgraph-node memgraph-center-node">
              <circle r={Math.max(14, 20 * C)} fill="#ff7a3c" opacity={0.25} />
              <circle r={Math.max(8, 11 * C)} fill="url(#memCenterGrad)" />
              <text className="memgraph-center" y={Math.max(20, 28 * C)} fontSize={11} textAnchor="middle">
                {model.nodes[0].label}
              </text>
            </g>
          </g>
        </svg>
        {groups !== null && facts.length === 0 && <div className="memgraph-empty">{t("mem.empty")}</div>}
        <div className="memgraph-legend">
          {memoryCategories.map((c) => (
            <span key={c} className="memgraph-legend-item">
              <i className="memgraph-dot" style={{ background: memoryCategoryColors[c] }} />
              {t(`mem.section.${c}`)}
            </span>
          ))}
        </div>
      </div>
      <p className="dim memgraph-hint">{t("mem.graph.hint")}</p>
      {hoveredNode && tip && !dragging && (
        <div className="memgraph-tip" style={{ left: tip.x + 12, top: tip.y + 12 }}>
          <div className="memgraph-tip-value">{hoveredNode.full}</div>
          <div className="memgraph-tip-meta">
            {hoveredNode.source || "?"}
            {" · "}
            {Math.round((hoveredNode.conf ?? 0) * 100)}%
          </div>
        </div>
      )}
    </div>
  );
}
