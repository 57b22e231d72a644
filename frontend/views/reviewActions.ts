// The two buttons of the review view.
import { applyGuardianResult, eveningReview } from "../engine/guardian";
import { snoozeTodo, type Todo } from "../store/todos";

/** Runs the evening review now, whatever the time of day, and delivers it with notifications. */
export async function runReviewNow(now: Date = new Date()): Promise<void> {
  const result = await eveningReview(now);
  await applyGuardianResult(result, true);
}

/**
 * Moves each open todo one day on, one after another in list order; the first failure stops the
 * rest and is passed on.
 */
export async function moveOpenToTomorrow(open: readonly Todo[]): Promise<void> {
  for (const todo of open) {
    await snoozeTodo(todo.id, 1);
  }
}
