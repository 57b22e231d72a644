// The dashboard: a clock, the day's counts as tiles, and what Tavo remembers about the user.
import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useI18n } from "../i18n/I18nProvider";
import { listMemories } from "../memory/memories";
import { dashboardCounts, greetingKey, memoryChips } from "./rules";
import { useTodos } from "./useTodos";
import { PageHead } from "./PageHead";

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Whether two instants show the same on the clock tile (its day, hour and minute). */
export function sameClockMinute(a: Date, b: Date): boolean {
  return (
    a.getMinutes() === b.getMinutes() &&
    a.getHours() === b.getHours() &&
    a.getDate() === b.getDate() &&
    a.getMonth() === b.getMonth() &&
    a.getFullYear() === b.getFullYear()
  );
}

export function ClockTile() {
  const { t, lang } = useI18n();
  const [now, setNow] = useState(() => new Date());
  // Renews every second while the page is shown; a second that changes nothing the tile shows
  // keeps the old state, so the tile is not rendered again. A hidden page runs no clock and
  // renews the tile when it is shown again.
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    const renew = () =>
      setNow((shown) => {
        const next = new Date();
        return sameClockMinute(shown, next) ? shown : next;
      });
    const follow = () => {
      const shown = document.visibilityState !== "hidden";
      if (shown && timer === null) {
        renew();
        timer = setInterval(renew, 1000);
      } else if (!shown && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      document.removeEventListener("visibilitychange", follow);
      if (timer !== null) clearInterval(timer);
    };
  }, []);
  const locale = lang === "id" ? "id-ID" : "en-US";
  const date = now.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  return (
    <div className="bento-tile bento-wide clock-tile">
      <div className="clock-greet">{t(greetingKey(now.getHours()))} 👋</div>
      <div className="clock-time">
        {pad2(now.getHours())}:{pad2(now.getMinutes())}
      </div>
      <div className="clock-date">{date}</div>
    </div>
  );
}

export function DashboardPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  // its counts leave out cancelled todos and those done before today
  const { todos } = useTodos(undefined, { dayView: true });
  const counts = useMemo(() => dashboardCounts(todos, new Date()), [todos]);
  const [memories, setMemories] = useState<string[]>([]);

  useEffect(() => {
    let live = true;
    listMemories().then(
      (list) => {
        if (live) setMemories(list.map((m) => m.value));
      },
      () => {
        // an unreadable memory table shows the tile as empty
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const chips = memoryChips(memories);

  return (
    <div className="dashboard">
      <PageHead title={t("nav.home")} sub={t("dash.subtitle")} />
      <div className="bento">
        <ClockTile />
        <button type="button" className="bento-tile bento-wide" data-tile="focus" onClick={() => navigate("/tugas?view=today")}>
          <span className="bento-label">🔥 {t("dash.focusToday")}</span>
          <span className="bento-num">{counts.focus}</span>
          {counts.focusList.length === 0 ? (
            <span className="bento-dim">{t("dash.noFocus")}</span>
          ) : (
            <span className="focus-list">
              {counts.focusList.map((todo) => (
                <span key={todo.id} className="focus-item" title={todo.title}>
                  {todo.title}
                </span>
              ))}
            </span>
          )}
        </button>
        <button type="button" className="bento-tile" data-tile="inbox" onClick={() => navigate("/tugas?view=inbox")}>
          <span className="bento-num">{counts.inbox}</span>
          <span className="bento-label">📥 {t("nav.inbox")}</span>
        </button>
        <button type="button" className="bento-tile" data-tile="overdue" onClick={() => navigate("/tugas?view=today")}>
          <span className={counts.overdue !== 0 ? "bento-num bento-alert" : "bento-num"}>{counts.overdue}</span>
          <span className="bento-label">🔴 {t("dash.overdue")}</span>
        </button>
        <button type="button" className="bento-tile" data-tile="needs-confirm" onClick={() => navigate("/tugas?view=review")}>
          <span className="bento-num">{counts.needsConfirm}</span>
          <span className="bento-label">🟡 {t("dash.needsConfirm")}</span>
        </button>
        <button type="button" className="bento-tile" data-tile="done-today" onClick={() => navigate("/tugas?view=review")}>
          <span className={counts.doneToday !== 0 ? "bento-num bento-good" : "bento-num"}>{counts.doneToday}</span>
          <span className="bento-label">✅ {t("dash.doneToday")}</span>
        </button>
        <button type="button" className="bento-tile bento-full" data-tile="memory" onClick={() => navigate("/settings?tab=memory")}>
          <span className="bento-label">🧠 {t("dash.memory")}</span>
          {chips.shown.length === 0 ? (
            <span className="bento-dim">{t("dash.memoryEmpty")}</span>
          ) : (
            <span className="memory-chips">
              {chips.shown.map((value, i) => (
                <span key={i} className="memory-chip" title={value}>
                  {value}
                </span>
              ))}
              {chips.more > 0 && <span className="memory-chip more">+{chips.more}</span>}
            </span>
          )}
        </button>
      </div>
    </div>
  );
}
