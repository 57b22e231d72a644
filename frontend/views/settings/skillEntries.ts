// The skills listed with their switches on the settings page. The assistant's skill registry
// provides them; until it is wired in, the list is empty and only the workspace folder and the
// learned skills show.
export interface SkillEntry {
  id: string;
  name: string;
  emoji: string;
  brief: string;
  danger: boolean;
  needsInternet: boolean;
  defaultEnabled: boolean;
  defaultAuto: boolean;
}

export const settingsSkillEntries: readonly SkillEntry[] = [];
