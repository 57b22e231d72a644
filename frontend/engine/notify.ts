// The system's one road to operating-system notifications.
import { notifier as hostNotifier } from "../bridge/services";
import { isNotifyEnabled } from "../store/settings";

/** True when notifications may be shown; asks for permission while it is not granted. */
export async function ensureNotifyPermission(): Promise<boolean> {
  const notifier = hostNotifier();
  if (await notifier.isPermissionGranted()) return true;
  return (await notifier.requestPermission()) === "granted";
}

/**
 * Shows one notification when notifications are switched on and permitted. Never throws: a missing
 * notification service or a failed read of the switch is logged, so the caller's other work (fox
 * events, memories, the next reminder) still goes ahead.
 */
export async function notifyUser(title: string, body: string): Promise<void> {
  try {
    if (!(await isNotifyEnabled())) return;
    if (!(await ensureNotifyPermission())) return;
    await hostNotifier().show(title, body);
  } catch (err) {
    console.warn(`Notification not shown (${title}: ${body}):`, err);
  }
}
