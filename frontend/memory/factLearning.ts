// Fact learning: from a chat message that looks like self-description, the model extracts up to
// three durable facts about the user, kept as memories under "chat:{category}:{key}". It runs
// beside the agent loop and never fails: every error ends the learning without a word.
import { extractJson, llmChat } from "../engine/llm";
import { isLearningEnabled } from "../store/settings";
import { factExtractionPrompt } from "../assistant/prompts";
import { memoryCategories, upsertMemory, type MemoryCategory } from "./memories";

const minMessageLength = 12;
const maxFactsPerMessage = 3;
const minFactLength = 3;

export const factTriggerPattern =
  /\b(aku|gue|gw|gua|saya|ku|i'm|i am|my|aku tuh|nama(ku)?|kerja|kerjaan|suka|biasanya|prefer|panggil)\b/i;

export async function learnFromMessage(text: string): Promise<void> {
  try {
    if (!(await isLearningEnabled())) return;
    const message = typeof text === "string" ? text.trim() : "";
    if (message.length < minMessageLength || !factTriggerPattern.test(message)) return;
    const reply = await llmChat({
      messages: [
        { role: "system", content: factExtractionPrompt },
        { role: "user", content: message },
      ],
      temperature: 0,
      maxTokens: 300,
      responseFormat: "json",
    });
    if (!reply || !reply.content) return;
    const parsed = extractJson(reply.content);
    const facts = parsed !== null && typeof parsed === "object" ? (parsed as { facts?: unknown }).facts : undefined;
    if (!Array.isArray(facts)) return;
    for (const entry of facts.slice(0, maxFactsPerMessage)) {
      const fact = entry !== null && typeof entry === "object" ? (entry as Record<string, unknown>) : {};
      const value = typeof fact.value === "string" ? fact.value.trim() : "";
      if (value.length < minFactLength) continue;
      const category: MemoryCategory = (memoryCategories as readonly unknown[]).includes(fact.category)
        ? (fact.category as MemoryCategory)
        : "identity";
      const key = typeof fact.key === "string" ? fact.key.trim() : "";
      await upsertMemory({
        key: key === "" ? null : `chat:${category}:${key}`,
        value,
        category,
        confidence: 0.6,
        source: "chat",
      });
    }
  } catch {
    // learning is best effort; the chat goes on without it
  }
}
