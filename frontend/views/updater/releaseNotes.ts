// The built-in release notes, newest first. `notes` keeps its line breaks when shown.
export interface ReleaseNote {
  version: string;
  /** Local date, YYYY-MM-DD. */
  date: string;
  notes: string;
}

export const releaseNotes: readonly ReleaseNote[] = [
  {
    version: "0.1.2",
    date: "2026-06-29",
    notes: [
      "Perbaikan & fitur baru:",
      "- Tombol Simpan di Settings sekarang nempel di bawah (gak ngambang nutupin konten)",
      "- Icon menu Tampilan pakai logo Tavo",
      "- Skill baru: Git commit & push ke GitHub langsung dari chat",
    ].join("\n"),
  },
  {
    version: "0.1.0",
    date: "2026-06-27",
    notes: [
      "Rilis pertama Tavo Doroz 🎉",
      "- Todo guardian lokal-first (SQLite)",
      "- Quick Add global (Ctrl+Shift+Space)",
      "- Fox mascot + chat",
      "- Integrasi Telegram & Git",
      "- Auto-update bawaan",
    ].join("\n"),
  },
];
