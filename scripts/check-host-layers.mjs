// Keeps the host's rooms one-way: a file may include its own room, the rooms below it, and (in the
// command layer) its sibling rooms; never a room above. Prints each include that breaks this and
// exits 1. Usage: node scripts/check-host-layers.mjs [source root, default: the repository]
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

// Higher levels may include lower ones. platform and config stand alone at the bottom.
const level = { platform: 0, config: 0, core: 1, commands: 2, activity: 2, skills: 2, shell: 3, lib: 4 };
const siblingsMayMeet = new Set([2]);

const root = process.argv[2] ?? join(import.meta.dirname, "..");
const folderOf = (room) => (room === "config" ? join(root, "config") : join(root, "src", room));

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(h|hpp|cpp|inc)$/.test(entry.name)) yield path;
  }
}

function forbidden(from, to) {
  if (!(to in level) || from === to) return false;
  if (level[to] < level[from]) return false;
  return !(level[to] === level[from] && siblingsMayMeet.has(level[from]));
}

const faults = [];
for (const room of Object.keys(level)) {
  for (const file of sources(folderOf(room))) {
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, i) => {
        const m = /^\s*#\s*include\s*"([a-z_]+)\/([^"]+)"/.exec(line);
        if (m && forbidden(room, m[1])) {
          faults.push(`${relative(root, file)}:${i + 1}: ${room} may not include ${m[1]}/${m[2]} (a room above or beside it)`);
        }
      });
  }
}
for (const f of faults) console.error(f);
if (faults.length) process.exit(1);
console.log("host rooms: every include points down");
