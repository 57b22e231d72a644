// Types of host-process.mjs for the TypeScript benchmarks.
import type { ChildProcess } from "node:child_process";
import type { Client } from "chrome-remote-interface";

export function sleep(ms: number): Promise<void>;
export function tree(root: number): number[];
export function pssKb(pids: number[]): number;
export function cpuPercent(root: number, seconds: number): Promise<number>;

export interface Program {
  proc: ChildProcess & { pid: number };
  port: number;
  startedAt: number;
  page(label: string): Promise<Client>;
  stop(): Promise<void>;
}
export function startProgram(): Promise<Program>;
