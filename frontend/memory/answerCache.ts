// The answer cache: the assistant's answers to general questions, kept as `knowledge` memories
// under "qa:{normalised question}" and given again to a new question whose content words are
// close enough. Questions about the user's todos and own work (priorities, progress, plans), about
// the user, about time or about current or web facts, and greetings, are never cached nor answered
// from the cache; nor is an answer that greets the time of day, speaks of today or tomorrow, or
// names the user's tasks.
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

/** Joins alternatives into one case-insensitive pattern of whole words. */
const words = (...parts: string[]) => new RegExp(`\\b(?:${parts.join("|")})\\b`, "i");

// A noun of one's own work may carry a possessive ending: tugasku, kerjaannya.
const own = (nouns: string) => `(?:${nouns})(?:ku|mu|nya)?`;
const me = "(?:gue|gw|gua|gwa|aku|saya|ane)";
// Getting one's own work done, as the verb follows "ku"/"kau" or a word for oneself:
// "kulakukan", "kau kerjakan", "gue selesaikan", "aku harus prioritaskan".
const workVerbs =
  "lakukan|lakuin|kerjakan|kerjain|garap|selesaikan|selesaiin|bereskan|beresin|kelarkan|kelarin|tuntaskan|" +
  "rampungkan|prioritaskan|rencanakan|tunda";
const modal = "(?:harus|mesti|musti|perlu|sebaiknya|bakal|akan|mau|lagi|udah|sudah|belum|bisa)";

/**
 * The user's own work and self: tasks, priorities, progress, plans, what to do next, and the
 * profile (name, role, age...). Answers to these change as the todos and the memories do.
 */
export const personalQuestionPattern = words(
  own("prioritas|priorit(?:y|ies|ize)|kerjaan|pekerjaan|gawean|garapan|tugas|task|target|rencana|agenda|planning|rutinitas|progres|kemajuan|perkembangan|checklist"),
  // homework is one's own only with a word for oneself: a bare "pr" is as often a pull request
  "pr\\s*-?\\s*(?:ku|mu)",
  `pr\\s+${me}`,
  "kerjain|kerjakan|dikerjain|dikerjakan|ngerjain|ngerjakan|garap|digarap|ngegarap|beresin|diberesin|ngeberesin",
  "kelarin|dikelarin|ngelarin|selesain|selesaiin|nyelesaiin|diselesaiin|lakuin|dilakuin|lakukan|ngapain",
  `(?:ku|kau)\\s?(?:${workVerbs})`,
  `${me}\\s+(?:${modal}\\s+)?(?:${workVerbs})`,
  "beres|kelar|selesai|rampung|tuntas|sibuk|done|finish(?:ed)?",
  "(?:sampai|sampe|sejauh) mana",
  `(?:nama|umur|usia|peran|role|jabatan|kerja|gaya kerja|hobi|kebiasaan|profil|profile|ultah|ulang tahun|tanggal lahir|alamat|domisili|email)\\s+${me}`,
  "(?:nama|umur|usia|peran|hobi|kebiasaan|profil|ultah|alamat)ku",
  `siapa\\s+${me}`,
  `${me}\\s+(?:ini\\s+|itu\\s+)?siapa`,
  `(?:tentang|soal|mengenai)\\s+(?:${me}|diriku|diri\\s+${me})`,
  "my\\s+(?:name|age|role|job|profile|tasks?|todos?|priorit(?:y|ies)|progress|plans?|schedule)",
  "who\\s+am\\s+i|about\\s+me",
);

/** Greetings and small talk: their answer greets the moment, not the question. */
export const greetingPattern = words(
  "halo|hallo|helo|hello|hai|hi|hei|hey|hay|hola",
  "(?:apa|gimana|bagaimana)\\s+kabar|kabar(?:nya|mu)?",
  "assalamu'?alaikum|makasih|makasi|terima\\s*kasih|thanks|thank\\s+you|thx|bye|dadah",
);

const partOfDay = "(?:pagi|siang|sore|malam|malem)";

/**
 * The present moment, in a question or in an answer: a greeting of the time of day, a time of day
 * with "ini", "nanti" or "tadi", a day counted from today, a clock time. A time of day alone is
 * no moment ("bedanya malam dan siang di kutub").
 */
const momentPattern = words(
  `(?:selamat|met)\\s+${partOfDay}`,
  `${partOfDay}\\s+(?:ini|gini|begini|nanti|tadi)`,
  `(?:nanti|ntar|entar|tadi)\\s+${partOfDay}`,
  "good\\s+(?:morning|afternoon|evening|night)|this\\s+(?:morning|afternoon|evening)",
  "tonight|today|tomorrow|yesterday",
  "hari\\s+ini|besok|lusa|kemarin|kemaren|minggu\\s+(?:ini|depan|lalu)|weekend|akhir\\s+pekan",
  "(?:jam|pukul)\\s+\\d",
);

/** A time of day that opens the text as a greeting: "Pagi juga!", "malam tavo", "Morning, all". */
const dayGreetingPattern = new RegExp(
  `^\\s*(?:${partOfDay}|morning|evening|night)(?:\\s+(?:juga|tavo|semua|semuanya|kak|bro|sis|gan|all|everyone))?\\s*(?:[!.,?~]|$)`,
  "i",
);

/** Whether a question or an answer speaks of the present moment (see above). */
export function speaksOfTheMoment(text: string): boolean {
  return momentPattern.test(text) || dayGreetingPattern.test(text);
}

/** An answer that names the user's tasks speaks of what was true when it was given. */
const taskAnswerPattern = /\b(?:todo(?:list)?|tugas(?:mu|nya)?|prioritas(?:mu|nya)?|deadline(?:mu|nya)?)\b|#\d+\b/i;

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
  return (
    trimmed.length >= minQuestionLength &&
    !volatileQuestionPattern.test(trimmed) &&
    !personalQuestionPattern.test(trimmed) &&
    !greetingPattern.test(trimmed) &&
    !speaksOfTheMoment(trimmed) &&
    contentWords(trimmed).size > 0
  );
}

/** An answer worth giving again: not empty, and not about the time of day or the user's tasks. */
export function isCacheableAnswer(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && !speaksOfTheMoment(trimmed) && !taskAnswerPattern.test(trimmed);
}

/** The cached answer closest to the question (score at least 0.6; ties go to the newer), or null. */
export async function lookupCachedAnswer(question: string): Promise<string | null> {
  if (!isCacheableQuestion(question)) return null;
  const words = contentWords(question);
  let best: { score: number; value: string } | null = null;
  for (const record of await listMemories()) {
    if (normalizeMemoryCategory(record.category) !== "knowledge") continue;
    if (record.key === null || !record.key.startsWith(answerCachePrefix)) continue;
    // kept before the rules above grew: an answer of that kind is not given again
    if (!isCacheableAnswer(record.value)) continue;
    const score = jaccard(words, contentWords(record.key.slice(answerCachePrefix.length)));
    if (score >= answerCacheMinScore && (best === null || score > best.score)) best = { score, value: record.value };
  }
  return best ? best.value : null;
}

/** Keeps a cacheable answer to a cacheable question (while learning is on), then prunes the cache. */
export async function storeCachedAnswer(question: string, answer: string): Promise<void> {
  const value = answer.trim();
  if (!isCacheableQuestion(question) || !isCacheableAnswer(value)) return;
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
