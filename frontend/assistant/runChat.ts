// The assistant's agent loop: the one entry that the chat page, the chat window and the Telegram
// bridge call with the conversation so far. It answers `/learn`, `/skills`, a quick-add phrase or a
// cached question without the model; otherwise it asks the model (JSON replies, at most four calls
// a message), creates the todos the model names and runs the skills it asks for, dangerous ones
// only after the caller's confirmation. It neither stores nor announces the exchange: its callers
// do both.
import type { ChatMessage } from "./chatHistory";
import { chatTexts, systemPromptText } from "./prompts";
import { availableSkills, cutText, needsConfirmation, runSkillSafely, skillCatalogue, skillRegistry } from "./skillRegistry";
import { titleKey } from "./text";
import type { ChatSource, ConfirmRequest } from "./types";
import { listLearnedSkills, saveLearnedSkill, skillNameInvalidText, skillSlug } from "./learnedSkills";
import { extractJson, llmChat, type LlmMessage } from "../engine/llm";
import { normalizeParsedTodo, parseTodoText, todoFromParse, type ParsedTodo } from "../engine/parser";
import { getLlmSettings, getSettingsWithoutSecrets } from "../store/settings";
import { activeStatuses, createTodo, listTodos, statusLabels, type Todo } from "../store/todos";
import { isSameLocalDay, localZoneName, relativeDueLabel } from "../store/localTime";
import { memorySummary } from "../memory/memories";
import { learnFromMessage } from "../memory/factLearning";
import { lookupCachedAnswer, storeCachedAnswer } from "../memory/answerCache";

export type { ChatSource, ConfirmRequest };

export interface SkillStep {
  skill: string;
  args: Record<string, unknown>;
  /** True when the skill ran, false when it was refused. */
  ok: boolean;
  output: string;
  denied?: true;
}

export interface ChatOptions {
  /** Where the message came from; absent means "telegram", the stricter of the two. */
  source?: ChatSource;
  /** Asks the user before a dangerous skill runs; absent means every such request is refused. */
  confirm?: (request: ConfirmRequest) => Promise<boolean>;
  onStep?: (step: SkillStep) => void;
}

export interface ChatReply {
  ok: boolean;
  content: string;
}

/** The JSON object each model reply must be, as the loop reads it. */
export interface DorozReply {
  /** The text for the user, trimmed; empty when the model wrote none. */
  reply: string;
  /** The skill the model asks for, or null; arguments that are not an object read as none. */
  action: { skill: string; args: Record<string, unknown> } | null;
  /** The todos the model names, each still to be read by the parser's normaliser. */
  todos: unknown;
}

/** Model calls per user message. */
export const maxDorozSteps = 4;
/** How many of the latest messages the model sees. */
export const modelHistoryLength = 16;
/** How many active todos the prompt lists. */
export const promptTodoLimit = 12;
/** How many of a reply's todos are looked at. */
export const modelTodoLimit = 5;
/** Where a skill's result is cut before it goes back to the model. */
export const skillResultLimit = 6000;

const minQuickAddLength = 2;

export const learnCommandPattern = /^\/learn\s+([^:\n]{1,60}):\s*([\s\S]+)$/i;
export const quickAddGreetingPattern =
  /^(?:tolong(?:in|kan)?|coba(?:in)?|eh|hei|hey|woi|woy|halo|hai|tavo|min|bro|sis|please|pls)[\s,]+/i;
export const quickAddIntentPattern =
  /^(?:\/(?:add|todo|task)\b|(?:tambah(?:in|kan)?|catat(?:in)?|catet(?:in)?|inget(?:in|kan)?|ingat(?:in|kan)?|simpen|simpan(?:in)?|note)\b|(?:todo|task)\b|(?:bikin(?:in)?|buat(?:in)?)\s+(?:todo|tugas|task|catatan|reminder|pengingat)\b)(?:\s+(?:todo|tugas|task|catatan|reminder|pengingat|ini))?[\s:.\-]*/i;

function failureText(e: unknown): string {
  return e instanceof Error ? e.message : "error";
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * A model reply read as the loop's contract, or null when it holds no JSON object. A `reply` that
 * is no text counts as none, and an `action` counts only when it is an object naming a skill.
 */
export function readDorozReply(content: string): DorozReply | null {
  const value = extractJson(content);
  if (!isObject(value)) return null;
  const action = value.action;
  return {
    reply: typeof value.reply === "string" ? value.reply.trim() : "",
    action:
      isObject(action) && typeof action.skill === "string"
        ? { skill: action.skill, args: isObject(action.args) ? action.args : {} }
        : null,
    todos: value.todos,
  };
}

// ---------------------------------------------------------------------------------------------
// Commands

/**
 * `/learn <name>: <steps>` saves a learned skill; anything else is no command (null). With
 * `approve`, the skill is saved only after its yes, asked as the learn skill itself would ask.
 */
export async function handleLearnCommand(
  text: string,
  approve?: (request: ConfirmRequest) => Promise<boolean>,
): Promise<ChatReply | null> {
  const m = learnCommandPattern.exec(text.trim());
  if (!m) return null;
  const name = m[1].trim();
  const steps = m[2].trim();
  try {
    if (approve) {
      // a name that cannot be saved is refused before anyone is asked
      if (skillSlug(name) === "") throw new Error(skillNameInvalidText);
      if ((await approve(learnRequest(name, steps))) !== true) return { ok: false, content: chatTexts.learnRefused(name) };
    }
    const slug = await saveLearnedSkill(name, steps, undefined, "user");
    return { ok: true, content: chatTexts.learnSaved(name, slug) };
  } catch (e) {
    return { ok: false, content: chatTexts.learnFailed(failureText(e)) };
  }
}

/** The question of the learn skill for a name and its steps. */
function learnRequest(name: string, steps: string): ConfirmRequest {
  const skill = skillRegistry.find((s) => s.id === "learn_skill");
  const args = { name, steps };
  return {
    skill: "learn_skill",
    name: skill?.name ?? "learn_skill",
    detail: skill?.confirmDetail ? skill.confirmDetail(args) : JSON.stringify(args),
  };
}

/** `/skills` lists the learned skills; anything else is no command (null). */
export async function handleSkillsCommand(text: string): Promise<ChatReply | null> {
  if (text.trim().toLowerCase() !== "/skills") return null;
  const skills = await listLearnedSkills();
  const body =
    skills.length === 0 ? chatTexts.skillsNone : skills.map((s) => chatTexts.skillsLine(s.name, s.slug, s.uses)).join("\n");
  return { ok: true, content: `${chatTexts.skillsHeading}\n${body}` };
}

// ---------------------------------------------------------------------------------------------
// Quick add

/**
 * The todo text of a quick-add phrase ("catat besok jam 3 deploy staging", "/todo beli kopi"), or
 * null. A rest that asks something ("todo gue apa aja?") is a question for the model, not a todo.
 */
export function extractQuickAdd(text: string): string | null {
  let rest = text.trim();
  for (let i = 0; i < 2; i++) {
    const stripped = rest.replace(quickAddGreetingPattern, "").trim();
    if (stripped === rest) break;
    rest = stripped;
  }
  const m = quickAddIntentPattern.exec(rest);
  if (!m) return null;
  const todoText = rest.slice(m[0].length).trim();
  if (todoText.length < minQuickAddLength || todoText.endsWith("?")) return null;
  return todoText;
}

/** One todo line of a reply: "• {title} — ⏰ {due} · 🚩 P{priority}". */
export function chatTodoLine(title: string, parse: ParsedTodo, now: Date): string {
  const label = relativeDueLabel(parse.dueAt, now);
  const details = [...(label ? [chatTexts.dueDetail(label)] : []), chatTexts.priorityDetail(parse.priority)];
  return chatTexts.todoLine(title, details.join(" · "));
}

/** Adds the todo of a quick-add phrase through the rule parser. */
export async function addTodoFromChat(text: string, now: Date): Promise<ChatReply> {
  try {
    const parse = parseTodoText(text, now);
    const todo = await createTodo(todoFromParse(parse, "chat"));
    const where = parse.status === "inbox" ? chatTexts.quickAddInbox : chatTexts.quickAddPlanned;
    return { ok: true, content: `${chatTexts.quickAddSaved}\n${chatTodoLine(todo.title, parse, now)}\n\n${where}` };
  } catch (e) {
    return { ok: false, content: chatTexts.quickAddFailed(failureText(e)) };
  }
}

// ---------------------------------------------------------------------------------------------
// Todos named by the model

export { titleKey };

export interface CreatedChatTodo {
  todo: Todo;
  parse: ParsedTodo;
}

/**
 * Creates the todos of a model reply: the first five entries only, each read by the parser's
 * normaliser, skipping unreadable entries, titles equal to an active todo's or to an earlier
 * entry's, and entries whose creation fails.
 */
export async function createChatTodos(value: unknown, active: readonly Todo[]): Promise<CreatedChatTodo[]> {
  if (!Array.isArray(value) || value.length === 0) return [];
  const known = new Set(active.map((t) => titleKey(t.title)));
  const created: CreatedChatTodo[] = [];
  for (const entry of value.slice(0, modelTodoLimit)) {
    const parse = normalizeParsedTodo(entry);
    if (!parse) continue;
    const key = titleKey(parse.title);
    if (key === "" || known.has(key)) continue;
    known.add(key);
    try {
      const todo = await createTodo(todoFromParse(parse, "chat_ai"));
      created.push({ todo, parse });
    } catch {
      // a todo that cannot be created is left out without a word
    }
  }
  return created;
}

/** The note under a reply that lists the todos created for it; empty for none. */
export function createdTodosNote(created: readonly CreatedChatTodo[], now: Date): string {
  if (created.length === 0) return "";
  const heading = created.length === 1 ? chatTexts.createdOne : chatTexts.createdMany(created.length);
  const lines = created.map((c) => chatTodoLine(c.todo.title, c.parse, now));
  return `\n\n${heading}\n${lines.join("\n")}`;
}

// ---------------------------------------------------------------------------------------------
// The system prompt

/** The prompt's todo block: the first twelve active todos and the count of those done today. */
export function todoSummary(active: readonly Todo[], doneToday: readonly Todo[], now: Date = new Date()): string {
  if (active.length === 0 && doneToday.length === 0) return chatTexts.noTodos;
  const lines = active.slice(0, promptTodoLimit).map((t) => {
    const label = relativeDueLabel(t.dueAt, now);
    return (
      `- #${t.id} [${statusLabels[t.status] ?? t.status}] ${t.title}` +
      (t.project ? ` (${t.project})` : "") +
      (label ? ` — due ${label}` : "") +
      ` [P${t.priority}]`
    );
  });
  if (doneToday.length > 0) lines.push(chatTexts.doneToday(doneToday.length));
  return lines.join("\n");
}

/** The system message; its date rules name the machine's own time zone. */
export function buildSystemPrompt(todoBlock: string, nowText: string, memoryBlock = "", catalogue = ""): ChatMessage {
  return { role: "system", content: systemPromptText(localZoneName(), todoBlock, nowText, memoryBlock, catalogue) };
}

// ---------------------------------------------------------------------------------------------
// The loop

function lastUserMessage(messages: readonly ChatMessage[]): ChatMessage | null {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === "user") return messages[i];
  return null;
}

export async function runChat(messages: ChatMessage[], options: ChatOptions = {}): Promise<ChatReply> {
  const now = new Date();
  const source: ChatSource = options.source === "app" ? "app" : "telegram";
  const user = lastUserMessage(messages);
  const userText = user ? String(user.content ?? "") : null;

  if (userText !== null) {
    // From Telegram, learning waits for the desktop's yes like any dangerous skill.
    const approve =
      source === "telegram" ? (request: ConfirmRequest) => (options.confirm ? options.confirm(request) : Promise.resolve(false)) : undefined;
    const learned = await handleLearnCommand(userText, approve);
    if (learned) return learned;
    const listed = await handleSkillsCommand(userText);
    if (listed) return listed;
    const quick = extractQuickAdd(userText);
    if (quick !== null) return addTodoFromChat(quick, now);
    const cached = await lookupCachedAnswer(userText);
    if (cached !== null) return { ok: true, content: cached };
  }

  const llm = await getLlmSettings();
  if (!llm.enabled || llm.provider === "none") return { ok: false, content: chatTexts.modelOff };

  const todos = await listTodos();
  const active = todos.filter((t) => activeStatuses.includes(t.status));
  const doneToday = todos.filter(
    (t) => t.status === "done" && (isSameLocalDay(t.completedAt, now) || isSameLocalDay(t.updatedAt, now)),
  );
  const memory = await memorySummary();
  const skills = await availableSkills();
  const settings = await getSettingsWithoutSecrets();
  const catalogue = skills.length > 0 ? skillCatalogue(skills) : "";

  const conversation: LlmMessage[] = [
    buildSystemPrompt(todoSummary(active, doneToday, now), now.toISOString(), memory, catalogue) as LlmMessage,
    ...messages.slice(-modelHistoryLength).map((m) => ({ role: m.role, content: m.content }) as LlmMessage),
  ];

  if (userText !== null) learnFromMessage(userText).catch(() => undefined);

  let replyText: string = chatTexts.interimReply;
  // Whether the model itself wrote the reply text; the interim text is never kept as an answer.
  let modelReplied = false;
  let todosNote = "";
  let skillAsked = false;
  const steps: SkillStep[] = [];
  const record = (step: SkillStep) => {
    steps.push(step);
    options.onStep?.(step);
  };

  try {
    for (let turn = 0; turn < maxDorozSteps; turn++) {
      const response = await llmChat({ messages: conversation, temperature: 0.4, maxTokens: 800, responseFormat: "json" });
      if (!response || typeof response.content !== "string" || response.content === "") {
        return { ok: false, content: chatTexts.noReply };
      }
      const content = response.content;
      const reply = readDorozReply(content);
      if (!reply) {
        if (content.trim() !== "") {
          replyText = content.trim();
          modelReplied = true;
        }
        break;
      }
      if (reply.reply !== "") {
        replyText = reply.reply;
        modelReplied = true;
      }

      const created = await createChatTodos(reply.todos, active);
      active.push(...created.map((c) => c.todo));
      todosNote += createdTodosNote(created, now);

      if (!reply.action) break;
      skillAsked = true;
      const { skill: id, args } = reply.action;

      const skill = skills.find((s) => s.id === id);
      if (!skill) {
        conversation.push({ role: "assistant", content }, { role: "user", content: chatTexts.skillMissing(id) });
        continue;
      }
      if (needsConfirmation(skill, source, settings)) {
        const detail = skill.confirmDetail ? skill.confirmDetail(args) : JSON.stringify(args);
        const allowed = options.confirm ? (await options.confirm({ skill: skill.id, name: skill.name, detail })) === true : false;
        if (!allowed) {
          record({ skill: id, args, ok: false, output: chatTexts.deniedOutput, denied: true });
          conversation.push({ role: "assistant", content }, { role: "user", content: chatTexts.skillDenied(id, source) });
          continue;
        }
      }
      const output = await runSkillSafely(skill, args, { source });
      record({ skill: id, args, ok: true, output });
      conversation.push(
        { role: "assistant", content },
        { role: "user", content: chatTexts.skillResult(id, cutText(output, skillResultLimit)) },
      );
    }
  } catch (e) {
    return { ok: false, content: chatTexts.connectFailed(failureText(e)) };
  }

  const ran = steps.filter((s) => s.ok).map((s) => s.skill);
  const toolLine = ran.length > 0 ? chatTexts.toolLine(ran) : "";
  if (userText !== null && modelReplied && !skillAsked && todosNote === "") {
    storeCachedAnswer(userText, replyText).catch(() => undefined);
  }
  return { ok: true, content: replyText + todosNote + toolLine };
}
