// The page's confirmation broker: at most one pending question "may this skill run?", answered
// yes or no by the user in SkillConfirmDialog. A newer question answers the older one no, and an
// unanswered one is answered no after its time-out.
import type { ConfirmRequest } from "./runChat";

export const confirmationTimeoutMs = 120_000;

interface Pending {
  request: ConfirmRequest;
  settle: (answer: boolean) => void;
}

let slot: Pending | null = null;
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
      request: { skill: request.skill, name: request.name, detail: request.detail },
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

export function currentConfirmation(): ConfirmRequest | null {
  return slot ? slot.request : null;
}

export function resolveConfirmation(answer: boolean): void {
  const taken = slot;
  if (!taken) return;
  slot = null;
  notify();
  taken.settle(answer);
}

export function subscribeConfirmation(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
