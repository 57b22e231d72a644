// The shell skill: one command run by the host, its exit code and output given to the model.
import { runShell, type ShellResult } from "../../bridge/hostCommands";
import type { SkillArgs } from "../types";
import { errorText, optionalTextArg, textArg } from "./args";

/** Runs one command on the host; gives its exit code and output, or throws the host's error text. */
export function invokeRunShell(command: string, cwd?: string, timeoutMs?: number): Promise<ShellResult> {
  return runShell(command, cwd, timeoutMs);
}

/** `run_shell`. Never throws: a refusal of the host becomes the skill's error text. */
export async function runShellSkill(args: SkillArgs): Promise<string> {
  const command = textArg(args.command);
  if (command === "") return "Error: 'command' kosong.";
  const cwd = optionalTextArg(args.cwd);
  const timeoutMs = typeof args.timeout_ms === "number" && Number.isFinite(args.timeout_ms) ? args.timeout_ms : undefined;
  try {
    const result = await invokeRunShell(command, cwd, timeoutMs);
    const lines = [`exit code: ${result.code}${result.timedOut ? " (timeout — diproses paksa berhenti)" : ""}`];
    const stdout = result.stdout.trim();
    const stderr = result.stderr.trim();
    if (stdout !== "") lines.push("--- stdout ---", stdout);
    if (stderr !== "") lines.push("--- stderr ---", stderr);
    if (stdout === "" && stderr === "") lines.push("(tidak ada output)");
    return lines.join("\n");
  } catch (e) {
    return `Error jalanin perintah: ${errorText(e)}`;
  }
}
