// The page's confirmation broker: at most one pending question "may this skill run?", answered
// yes or no by the user in SkillConfirmDialog. A newer question answers the older one no, and an
// unanswered one is answered no after its time-out.
//
// Every request gets an id of its own. The dialog answers the id of the request it shows, so a
// click meant for a request that has since been replaced never answers the newer one.
import type { ConfirmRequest } from "./types";

export const confirmationTimeoutMs = 120_000;

/** The pending request as the dialog sees it: the request and the id its answer must carry. */
export interface PendingConfirmation extends ConfirmRequest {
  id: number;
}

interface Pending {
  request: PendingConfirmation;
  settle: (answer: boolean) => void;
}

let slot: Pending | null = null;
let lastId = 0;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      // a failing listener does not keep the others from hearing the change
    }
  }
}

export function requestConfirmation(request: ConfirmRequest, timeoutMs: number = confirmationTimeoutMs): Promise<boolean> {
  if (slot) {
    const older = slot;
    slot = null;
    older.settle(false);
  }
  return new Promise<boolean>((resolve) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const pending: Pending = {
      request: { id: ++lastId, skill: request.skill, name: request.name, detail: request.detail },
      settle: (answer) => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        resolve(answer);
      },
    };
    slot = pending;
    timer = setTimeout(() => {
      if (slot === pending) {
        slot = null;
        notify();
        pending.settle(false);
      }
    }, timeoutMs);
    notify();
  });
}

/** The pending request, or null. */
export function currentConfirmation(): PendingConfirmation | null {
  return slot ? slot.request : null;
}

/**
 * Settles the pending request with the answer. With an id, only the request of that id is
 * answered: when another one is pending (or none), nothing happens.
 */
export function resolveConfirmation(answer: boolean, id?: number): void {
  const taken = slot;
  if (!taken) return;
  if (id !== undefined && taken.request.id !== id) return;
  slot = null;
  notify();
  taken.settle(answer);
}

/** Listeners are called without arguments after every change of the pending request. */
export function subscribeConfirmation(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
