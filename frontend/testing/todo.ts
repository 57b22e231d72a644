import type { Todo } from "../store/todos";

/** A planned todo as the store would return it, made on 29 June 2026 at 08:00; `over` sets any field. */
export function makeTodo(over: Partial<Todo> = {}): Todo {
  return {
    id: 1,
    title: "T",
    description: null,
    project: null,
    status: "planned",
    priority: 3,
    dueAt: null,
    plannedFor: null,
    completedAt: null,
    source: "manual",
    evidenceType: null,
    confidence: 0,
    createdAt: "2026-06-29 08:00:00",
    updatedAt: "2026-06-29 08:00:00",
    ...over,
  };
}
