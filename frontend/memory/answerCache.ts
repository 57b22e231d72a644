// The answer cache: the assistant's answers to general questions, kept as `knowledge` memories
// under "qa:{normalised question}" and given again to a new question whose content words are
// close enough. Questions about the user's todos, about time or about current or web facts are
// never cached nor answered from the cache.
import { getDb } from "../store/db";
import { isLearningEnabled } from "../store/settings";
import { listMemories, normalizeMemoryCategory, upsertMemory } from "./memories";

export const answerCachePrefix = "qa:";
export const answerCacheMinScore = 0.6;
export const answerCacheLimit = 300;
const minQuestionLength = 8;
const minWordLength = 2;

export const answerCacheStopWords: ReadonlySet<string> = new Set([
  "apa", "itu", "yang", "gimana", "gmn", "bagaimana", "kah", "sih", "dong", "ya",
  "tentang", "adalah", "dan", "atau", "di", "ke", "dari", "buat", "untuk", "gw",
  "gue", "gua", "aku", "saya", "kamu", "tavo", "tolong", "jelasin", "jelaskan", "cara",
  "the", "a", "an", "is", "what", "how", "to", "of", "explain", "about",
]);

export const volatileQuestionPattern =
  /\b(todo|tugas|task|hari ini|besok|lusa|kemarin|tadi|sekarang|nanti|jadwal|deadline|due|minggu ini|bulan ini|tahun ini|progress|fokus|inbox|proyek|berapa|sisa|jam berapa|kapan|terbaru|latest|recent|current|update|rilis|release|news|berita|cari|search|google|web|internet|online|sumber|harga|price|kurs|cuaca|weather|saham|stock|crypto)\b/i;

/** Lower case, every character but letters, numbers and whitespace a blank, blanks collapsed. */
export function normalizeQuestion(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

/** The words of the normalised text that carry meaning (long enough, not stop words). */
export function contentWords(text: string): Set<string> {
  const words = normalizeQuestion(text)
    .split(" ")
    .filter((w) => w.length >= minWordLength && !answerCacheStopWords.has(w));
  return new Set(words);
}

export function jaccard(a: ReadonlySet<string>, b: ReadonlySet<string>): number {
  if (a.size === 0 || b.size === 0) return 0;
  let common = 0;
  for (const w of a) if (b.has(w)) common++;
  return common / (a.size + b.size - common);
}

export function isCacheableQuestion(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.length >= minQuestionLength && !volatileQuestionPattern.test(trimmed) && contentWords(trimmed).size > 0;
}

/** The cached answer closest to the question (score at least 0.6; ties go to the newer), or null. */
export async function lookupCachedAnswer(question: string): Promise<string | null> {
  if (!isCacheableQuestion(question)) return null;
  const words = contentWords(question);
  let best: { score: number; value: string } | null = null;
  for (const record of await listMemories()) {
    if (normalizeMemoryCategory(record.category) !== "knowledge") continue;
    if (record.key === null || !record.key.startsWith(answerCachePrefix)) continue;
    const score = jaccard(words, contentWords(record.key.slice(answerCachePrefix.length)));
    if (score >= answerCacheMinScore && (best === null || score > best.score)) best = { score, value: record.value };
  }
  return best ? best.value : null;
}

/** Keeps the answer to a cacheable question (while learning is on), then prunes the cache. */
export async function storeCachedAnswer(question: string, answer: string): Promise<void> {
  const value = answer.trim();
  if (!isCacheableQuestion(question) || value === "") return;
  if (!(await isLearningEnabled())) return;
  await upsertMemory({
    key: answerCachePrefix + normalizeQuestion(question),
    value,
    category: "knowledge",
    confidence: 0.8,
    source: "chat",
  });
  await pruneAnswerCache();
}

/** Keeps the newest 300 cached answers (latest update, then higher id) and deletes the rest. */
export async function pruneAnswerCache(): Promise<void> {
  const db = await getDb();
  await db.execute(
    "DELETE FROM memories WHERE category = 'knowledge' AND key LIKE 'qa:%' AND id NOT IN ( SELECT id FROM memories WHERE category = 'knowledge' AND key LIKE 'qa:%' ORDER BY updated_at DESC, id DESC LIMIT $1 )",
    [answerCacheLimit],
  );
}
