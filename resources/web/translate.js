// Translation of live rows into the "translateTo" language: final rows go to "translateRows" in
// small batches, translations show beside their rows and are handed on to the captions view; a pair
// that needs a download is offered once; the settings' language list and pair state are cached here.
import { languageName, t } from "./i18n.js";
import { snap, run, notice } from "./app.js";
import { showTranslation, clearTranslations } from "./live.js";
import { showNeedsDownload } from "./cards.js";
import * as settings from "./settings.js";

const rows = new Map(); // final rows of the live view, by id, oldest first
const waiting = new Map(); // rows a missing pair kept untranslated, by id
let queue = [];
let timer = 0;
let offered = ""; // the pair whose download was offered last
let languages = { source: undefined, list: undefined }; // the language list asked for a source
let loading = false; // the program's download prompt is open
const statuses = new Map(); // "source>target" → "installed" | "supported" | "unsupported"

export const active = () => snap.translation === true && typeof snap.settings.translateTo === "string";
export const source = () => {
  const chosen = Array.isArray(snap.settings.languages) ? snap.settings.languages : [];
  return typeof chosen[0] === "string" ? chosen[0] : null;
};

export function rowFinal(row) {
  if (!row || typeof row.id !== "string" || typeof row.text !== "string" || !row.text.trim()) return;
  rows.set(row.id, row);
  while (rows.size > 200) rows.delete(rows.keys().next().value);
  if (!active()) return;
  queue.push(row);
  clearTimeout(timer);
  timer = setTimeout(flush, 120);
}

export function forgetRows() {
  rows.clear();
  waiting.clear();
  queue = [];
}

// The target changed: what was shown is for the old one, so every row is asked again.
export function targetChanged() {
  clearTranslations();
  waiting.clear();
  offered = "";
  showNeedsDownload(null);
  queue = active() ? [...rows.values()] : [];
  if (queue.length) flush();
}

async function flush() {
  const target = snap.settings.translateTo;
  // A newer target has a flush of its own.
  while (queue.length && active() && target === snap.settings.translateTo) {
    const batch = [];
    let chars = 0;
    // The program takes at most 64 rows and 20,000 characters at once.
    while (queue.length && batch.length < 64 && (!batch.length || chars + queue[0].text.length <= 20000)) {
      const row = queue.shift();
      chars += row.text.length;
      batch.push(row.lang ? { id: row.id, text: row.text, lang: row.lang } : { id: row.id, text: row.text });
    }
    const result = await run("translateRows", { target, rows: batch });
    if (!result.ok || target !== snap.settings.translateTo) continue;
    const answered = result.value && Array.isArray(result.value.rows) ? result.value.rows : [];
    for (const r of answered) {
      if (!r || typeof r.id !== "string") continue;
      if (typeof r.text === "string") {
        waiting.delete(r.id);
        showTranslation(r.id, r.text, target);
        run("relayTranslation", { rowId: r.id, text: r.text, lang: target });
      } else if (r.reason === "download" && typeof r.from === "string") {
        if (rows.has(r.id)) waiting.set(r.id, rows.get(r.id));
        offerDownload(r.from, target);
      }
    }
  }
}

function offerDownload(from, target) {
  const pair = `${from}>${target}`;
  if (offered === pair) return;
  offered = pair;
  showNeedsDownload(t("needsDownload", languageName(from), languageName(target)), () => prepare(from, target));
}

export function downloading(open) {
  if (loading === open) return;
  loading = open;
  settings.render();
}
export const isDownloading = () => loading;

export async function prepare(from, target) {
  const result = await run("prepareTranslation", { source: from, target });
  statuses.clear();
  languages = { source: undefined, list: undefined };
  settings.render();
  if (!result.ok || !result.value || result.value.ok !== true) {
    offered = "";
    notice(t("downloadFailed"));
    return;
  }
  if (target !== snap.settings.translateTo) return;
  queue.push(...waiting.values());
  waiting.clear();
  flush();
}

// Cached for the settings view; asks once and renders again when the answer comes.
export function languageList() {
  const from = source();
  if (languages.source !== from) {
    languages = { source: from, list: undefined };
    run("translationLanguages", from ? { source: from } : {}).then((result) => {
      if (languages.source !== from) return;
      languages.list = result.ok && Array.isArray(result.value)
        ? result.value.filter((l) => l && typeof l.code === "string") : [];
      settings.render();
    });
  }
  return Array.isArray(languages.list) ? languages.list : null;
}

export function pairStatus(target) {
  const from = source();
  if (!from || !target) return null;
  const key = `${from}>${target}`;
  if (statuses.has(key)) return statuses.get(key);
  statuses.set(key, null);
  run("translationStatus", { source: from, target }).then((result) => {
    statuses.set(key, result.ok && typeof result.value === "string" ? result.value : "unsupported");
    settings.render();
  });
  return null;
}
