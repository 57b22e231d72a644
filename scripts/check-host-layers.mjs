// Keeps the host's rooms one-way: a file may include its own room, the rooms below it, and (in the
// command layer) its sibling rooms; never a room above. Includes name their room ("core/x.h"); one
// that climbs out of its folder ("../x.h") is refused too, since the rule could not be read from it.
// Prints each include that breaks this and exits 1.
// Usage: node scripts/check-host-layers.mjs [source root, default: the repository]
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { pathToFileURL } from "node:url";

// Higher levels may include lower ones. platform and config stand alone at the bottom.
const level = { platform: 0, config: 0, core: 1, commands: 2, activity: 2, skills: 2, shell: 3, lib: 4 };
const siblingsMayMeet = new Set([2]);

const folderOf = (root, room) => (room === "config" ? join(root, "config") : join(root, "src", room));

function* sources(dir) {
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const entry of entries) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(h|hpp|cpp|inc|in)$/.test(entry.name)) yield path;
  }
}

function forbidden(from, to) {
  if (!(to in level) || from === to) return false;
  if (level[to] < level[from]) return false;
  return !(level[to] === level[from] && siblingsMayMeet.has(level[from]));
}

// Every include under `root` that breaks the rule, as "file:line: reason".
export function layerFaults(root) {
  const faults = [];
  for (const room of Object.keys(level)) {
    for (const file of sources(folderOf(root, room))) {
      readFileSync(file, "utf8")
        .split("\n")
        .forEach((line, i) => {
          const m = /^\s*#\s*include\s*["<]([^">]+)[">]/.exec(line);
          if (!m) return;
          const where = `${relative(root, file)}:${i + 1}`;
          const target = m[1];
          if (target.split("/").includes("..")) {
            faults.push(`${where}: ${target} climbs out of its folder; name the room instead`);
            return;
          }
          const to = target.split("/")[0];
          if (target.includes("/") && forbidden(room, to)) {
            faults.push(`${where}: ${room} may not include ${target} (a room above or beside it)`);
          }
        });
    }
  }
  return faults;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const root = process.argv[2] ?? join(import.meta.dirname, "..");
  const faults = layerFaults(root);
  for (const f of faults) console.error(f);
  if (faults.length) process.exit(1);
  console.log("host rooms: every include points down");
}
