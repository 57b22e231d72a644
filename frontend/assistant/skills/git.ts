// The git skills: the state of a repository, and stage, commit and (optionally) push. git runs on
// the host with an argument list, so no value the model supplies ever passes through a shell.
import { runGit } from "../../bridge/hostCommands";
import type { SkillArgs } from "../types";
import { errorText, optionalTextArg } from "./args";

/** One git run: whether it succeeded (exit code 0, no time-out) and its log for the model. */
export async function gitStep(args: readonly string[], cwd?: string): Promise<{ ok: boolean; log: string }> {
  const result = await runGit(args, cwd);
  const body = [result.stdout.trim(), result.stderr.trim()].filter((t) => t !== "").join("\n");
  const header = `$ git ${args.join(" ")}${result.timedOut ? " (timeout)" : ""} → exit ${result.code}`;
  return { ok: result.code === 0 && !result.timedOut, log: body === "" ? header : `${header}\n${body}` };
}

/** `git_status`: branch and changes in the short format. */
export async function gitStatus(args: SkillArgs): Promise<string> {
  try {
    return (await gitStep(["status", "--short", "--branch"], optionalTextArg(args.cwd))).log;
  } catch (e) {
    return `Error git status: ${errorText(e)}`;
  }
}

/** The paths to stage: the texts of a list that are not blank, each kept as given. */
function pathsArg(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((p): p is string => typeof p === "string" && p.trim() !== "");
}

/** `git_commit_push`: stage, commit, and push when asked; each step's log, then how it ended. */
export async function gitCommitPush(args: SkillArgs): Promise<string> {
  const message = optionalTextArg(args.message);
  if (message === undefined) return "Error: 'message' (pesan commit) kosong.";
  const cwd = optionalTextArg(args.cwd);
  const push = args.push === true;
  const paths = pathsArg(args.paths);
  const logs: string[] = [];
  const finish = (closing: string) => [...logs, closing].join("\n\n");
  try {
    // after "--" no path reads as an option (and the host has git take every path literally)
    const stage = await gitStep(paths.length > 0 ? ["add", "--", ...paths] : ["add", "-A"], cwd);
    logs.push(stage.log);
    if (!stage.ok) return finish("⚠️ Gagal di tahap stage — dibatalin.");

    const commit = await gitStep(["commit", "-m", message], cwd);
    logs.push(commit.log);
    if (!commit.ok) {
      return finish(
        /nothing to commit/i.test(commit.log)
          ? "ℹ️ Gak ada perubahan buat di-commit."
          : "⚠️ Gagal commit — dibatalin (push di-skip).",
      );
    }
    if (!push) return finish("✅ Commit lokal berhasil (belum di-push).");

    const pushed = await gitStep(["push"], cwd);
    logs.push(pushed.log);
    return finish(
      pushed.ok
        ? "✅ Commit + push ke GitHub berhasil."
        : "⚠️ Commit sukses TAPI push gagal. Cek kredensial git (token/SSH) atau remote-nya. Commit-nya udah aman di lokal.",
    );
  } catch (e) {
    return `Error git commit/push: ${errorText(e)}`;
  }
}
