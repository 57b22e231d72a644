// The workspace file skills: list, read, write, edit and delete, only inside the folder the user
// chose. The host's file commands check every path against that folder; these operations read the
// model's arguments, call them, and turn every refusal into a text for the model.
import { fsDelete, fsList, fsRead, fsWrite } from "../../bridge/hostCommands";
import { getSetting } from "../../store/settings";
import { cutText } from "../text";
import type { SkillArgs } from "../types";
import { errorText, textArg } from "./args";

export const noWorkspaceText =
  "Error: folder workspace belum diset. Buka Settings → Skill & Izin → Folder workspace dulu.";
const emptyPathText = "Error: 'path' kosong.";

/** The most bytes one read gives and one write takes. */
export const fileByteLimit = 2_097_152;

/** The workspace folder of the file skills, trimmed; null when it is not set. */
export async function workspaceFolder(): Promise<string | null> {
  const folder = ((await getSetting("skill.fileWorkspace")) ?? "").trim();
  return folder === "" ? null : folder;
}

/**
 * The frame every file skill shares: the workspace must be set, the path (unless optional) must
 * not be empty, and a refusal of the host becomes the error text after the skill's prefix.
 */
async function inWorkspace(
  args: SkillArgs,
  errorPrefix: string,
  work: (base: string, path: string) => Promise<string>,
  pathOptional = false,
): Promise<string> {
  const base = await workspaceFolder();
  if (base === null) return noWorkspaceText;
  const path = textArg(args.path);
  if (path === "" && !pathOptional) return emptyPathText;
  try {
    return await work(base, path);
  } catch (e) {
    return `${errorPrefix}${errorText(e)}`;
  }
}

/** `list_files`: the entries of a folder, folders first. */
export function listFiles(args: SkillArgs): Promise<string> {
  return inWorkspace(
    args,
    "Error list: ",
    async (base, path) => {
      const shown = path === "" ? "." : path;
      const entries = await fsList(base, path === "" ? null : path);
      if (entries.length === 0) return `(folder "${shown}" kosong)`;
      const lines = entries.map((e) => (e.isDir ? `📁 ${e.name}/` : `📄 ${e.name} (${e.size} B)`));
      return `Isi "${shown}":\n${lines.join("\n")}`;
    },
    true,
  );
}

/** `read_file`: the text of one file, cut for the model. */
export function readFile(args: SkillArgs): Promise<string> {
  return inWorkspace(args, "Error baca: ", async (base, path) => cutText(`# ${path}\n\n${await fsRead(base, path, null)}`, 6000));
}

/** `write_file`: replaces the file, or adds to its end. */
export function writeFile(args: SkillArgs): Promise<string> {
  const content = typeof args.content === "string" ? args.content : "";
  const append = args.append === true;
  return inWorkspace(args, "Error tulis: ", async (base, path) => {
    const bytes = await fsWrite(base, path, content, append);
    return append ? `OK — ditambahin ke "${path}" (${bytes} byte).` : `OK — ditulis ke "${path}" (${bytes} byte).`;
  });
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/**
 * Replaces `find` by `replace` (inserted literally), the first occurrence or all of them. Only a
 * file read whole as UTF-8 text is edited: a longer one, or one with bytes that are not UTF-8 (the
 * host gives those as U+FFFD), is left as it is.
 */
export function editFile(args: SkillArgs): Promise<string> {
  const find = typeof args.find === "string" ? args.find : "";
  const replace = typeof args.replace === "string" ? args.replace : "";
  const all = args.all === true;
  return inWorkspace(args, "Error edit: ", async (base, path) => {
    if (find === "") return "Error: 'find' kosong (teks yang mau diganti).";
    // one byte over the limit tells a file that is longer than one read gives
    const text = await fsRead(base, path, fileByteLimit + 1);
    if (utf8Length(text) > fileByteLimit) return `Error edit: file "${path}" lebih dari 2 MB, nggak bisa diedit utuh.`;
    if (text.includes("\uFFFD")) return `Error edit: file "${path}" bukan teks UTF-8, nggak diedit.`;
    const at = text.indexOf(find);
    if (at < 0) return `Teks "${cutText(find, 80)}" nggak ketemu di "${path}".`;
    let next: string;
    let count: number;
    if (all) {
      const pieces = text.split(find);
      count = pieces.length - 1;
      next = pieces.join(replace);
    } else {
      count = 1;
      next = text.slice(0, at) + replace + text.slice(at + find.length);
    }
    const bytes = await fsWrite(base, path, next, false);
    return `OK — ${count} bagian diganti di "${path}" (${bytes} byte total).`;
  });
}

/** `delete_file`: a file, or an empty folder. */
export function deleteFile(args: SkillArgs): Promise<string> {
  return inWorkspace(args, "Error hapus: ", async (base, path) => {
    await fsDelete(base, path);
    return `OK — "${path}" dihapus.`;
  });
}
