// The tasks page: four views chosen by tabs, the current one named by the query key `view`.
import { useMemo, useRef } from "react";
import { useNavigate, useSearchParams } from "react-router-dom";
import { useI18n } from "../i18n/I18nProvider";
import { fillText } from "../i18n/texts";
import { activeStatuses, type TodoStatus } from "../store/todos";
import { InboxCard } from "./InboxCard";
import { moveOpenToTomorrow, runReviewNow } from "./reviewActions";
import { groupProjects, groupReview, groupToday, taskViewOf, todayIsEmpty, taskViews, type TaskView } from "./rules";
import { TodoSection, useDrawnCount } from "./TodoCard";
import { useTodos, type TodosOptions } from "./useTodos";
import { PageHead } from "./PageHead";

const tabKeys: Record<TaskView, { label: string; sub: string }> = {
  today: { label: "nav.today", sub: "tasks.tab.today" },
  inbox: { label: "nav.inbox", sub: "tasks.tab.inbox" },
  projects: { label: "nav.projects", sub: "tasks.tab.projects" },
  review: { label: "nav.review", sub: "tasks.tab.review" },
};

export function TasksPage() {
  const { t } = useI18n();
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const view = taskViewOf(params.get("view"));

  const choose = (next: TaskView) => {
    navigate(next === "today" ? "/tugas" : `/tugas?view=${next}`);
  };

  return (
    <div className="tasks-page">
      <PageHead title={t("tasks.title")} sub={t("tasks.subtitle")} />
      <div className="task-tabs" role="tablist" aria-label={t("tasks.title")}>
        {taskViews.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={name === view}
            className={name === view ? "task-tab active" : "task-tab"}
            data-view={name}
            onClick={() => choose(name)}
          >
            <span className="task-tab-label">{t(tabKeys[name].label)}</span>
            <span className="task-tab-sub">{t(tabKeys[name].sub)}</span>
          </button>
        ))}
      </div>
      <div role="tabpanel">
        {view === "today" && <TodayView />}
        {view === "inbox" && <InboxView />}
        {view === "projects" && <ProjectsView />}
        {view === "review" && <ReviewView />}
      </div>
    </div>
  );
}

// The review view leaves out cancelled todos and those done before today; the today view reads
// only the todos it can show.
const dayView: TodosOptions = { dayView: true };
const todayView: TodosOptions = { todayView: true };

function ViewHead({ title, sub }: { title: string; sub: string }) {
  return (
    <div className="view-head">
      <h2 className="view-title">{title}</h2>
      <p className="view-sub">{sub}</p>
    </div>
  );
}

function Loading() {
  const { t } = useI18n();
  return <div className="loading">{t("common.loading")}</div>;
}

export function TodayView() {
  const { t } = useI18n();
  const { todos, loading } = useTodos(undefined, todayView);
  const groups = useMemo(() => groupToday(todos, new Date()), [todos]);
  const order = [groups.focus, groups.needsConfirm, groups.blocked, groups.staleOverdue, groups.doneToday];
  // a long view draws its first cards at once and the rest in the tasks after, section by section
  let left = useDrawnCount(loading ? 0 : order.reduce((n, g) => n + g.length, 0));
  const drawn = order.map((g) => {
    const n = Math.min(g.length, left);
    left -= n;
    return n;
  });
  if (loading) return <Loading />;
  const empty = todayIsEmpty(groups);
  return (
    <div className="today-view">
      <ViewHead title={t("today.title")} sub={t("today.subtitle")} />
      {empty && <div className="empty">{t("today.empty")}</div>}
      {!empty && (
        <TodoSection icon="🔥" title={t("dash.focusToday")} todos={groups.focus} empty={t("today.noFocus")} drawn={drawn[0]} />
      )}
      <TodoSection icon="🟡" title={t("dash.needsConfirm")} todos={groups.needsConfirm} drawn={drawn[1]} />
      <TodoSection icon="🚧" title={t("today.blocked")} todos={groups.blocked} drawn={drawn[2]} />
      <TodoSection icon="🔴" title={t("today.stale")} todos={groups.staleOverdue} drawn={drawn[3]} />
      <TodoSection icon="✅" title={t("dash.doneToday")} todos={groups.doneToday} drawn={drawn[4]} />
    </div>
  );
}

const inboxStatuses: readonly TodoStatus[] = ["inbox"];

export function InboxView() {
  const { t } = useI18n();
  const { todos, loading } = useTodos(inboxStatuses);
  if (loading) return <Loading />;
  return (
    <div className="inbox-view">
      <ViewHead title={t("inbox.title")} sub={t("inbox.subtitle")} />
      {todos.length === 0 ? (
        <div className="empty">{t("inbox.empty")}</div>
      ) : (
        todos.map((todo) => <InboxCard key={todo.id} todo={todo} />)
      )}
    </div>
  );
}

export function ProjectsView() {
  const { t } = useI18n();
  const { todos, loading } = useTodos(activeStatuses);
  const noProject = t("projects.noProject");
  const groups = useMemo(() => groupProjects(todos, noProject), [todos, noProject]);
  if (loading) return <Loading />;
  return (
    <div className="projects-view">
      <ViewHead title={t("projects.title")} sub={t("projects.subtitle")} />
      {groups.length === 0 ? (
        <div className="empty">{t("projects.empty")}</div>
      ) : (
        groups.map((g) => <TodoSection key={g.name} icon="📁" title={g.name} todos={g.todos} />)
      )}
    </div>
  );
}

export function ReviewView() {
  const { t } = useI18n();
  const { todos, loading, refresh } = useTodos(undefined, dayView);
  const groups = useMemo(() => groupReview(todos, new Date()), [todos]);
  // one run of each button at a time: a second press while it runs would move the todos twice
  const busy = useRef(false);

  const once = (work: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    work()
      .then(() => refresh())
      .catch(() => {})
      .finally(() => {
        busy.current = false;
      });
  };

  if (loading) return <Loading />;
  const summary = fillText(t("review.summary"), {
    done: groups.done.length,
    probably: groups.probably.length,
    open: groups.open.length,
    blocked: groups.blocked.length,
    stale: groups.stale.length,
  });
  return (
    <div className="review-view">
      <ViewHead title={t("review.title")} sub={summary} />
      <div className="view-actions">
        <button type="button" className="btn primary" data-action="review-now" onClick={() => once(() => runReviewNow(new Date()))}>
          {t("review.runNow")}
        </button>
        <button
          type="button"
          className="btn"
          data-action="move-tomorrow"
          disabled={groups.open.length === 0}
          onClick={() => {
            const open = groups.open;
            once(() => moveOpenToTomorrow(open));
          }}
        >
          {fillText(t("review.moveTomorrow"), { n: groups.open.length })}
        </button>
      </div>
      <TodoSection icon="✅" title={t("review.done")} todos={groups.done} />
      <TodoSection icon="🟢" title={t("review.probably")} todos={groups.probably} />
      <TodoSection icon="🟡" title={t("review.open")} todos={groups.open} />
      <TodoSection icon="🚧" title={t("review.blocked")} todos={groups.blocked} />
      <TodoSection icon="🔴" title={t("review.stale")} todos={groups.stale} />
    </div>
  );
}
