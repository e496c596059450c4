// Library view: the list with search, one record with its rows, rename, export and delete.
import { on } from "./bridge.js";
import { $, el, clock } from "./dom.js";
import { t, lang } from "./i18n.js";
import { run, notice } from "./app.js";

let openId = null;
let listTimer = 0;
let listAsked = 0;

export function build(root) {
  root.append(
    el("div", { id: "library-list" },
      el("input", { id: "search", type: "search", placeholder: t("search"), oninput: () => schedule(250) }),
      el("p", { id: "library-total", class: "muted small" }),
      el("ul", { id: "entries", class: "entries" })),
    el("div", { id: "record", hidden: true }));
}

function schedule(ms) {
  clearTimeout(listTimer);
  listTimer = setTimeout(refresh, ms);
}

export async function refresh() {
  if (!$("#entries")) return;
  await load(0);
}

// One page of the list: offset 0 replaces the list, a later offset adds to it.
async function load(offset) {
  const asked = ++listAsked;
  const query = $("#search").value;
  const args = query.trim() ? { query, offset, limit: 100 } : { offset, limit: 100 };
  const result = await run("library:list", args);
  if (asked !== listAsked) return; // a newer search answered or will answer
  const list = $("#entries");
  if (!result.ok) {
    list.replaceChildren(el("li", { class: "muted", text: t("libraryOff") }));
    $("#library-total").textContent = "";
    return;
  }
  const reply = result.value && typeof result.value === "object" ? result.value : {};
  const entries = (Array.isArray(reply.entries) ? reply.entries : []).filter((e) => e && typeof e.id === "string");
  const icons = reply.icons && typeof reply.icons === "object" ? reply.icons : {};
  const total = Number(reply.total) || 0;
  list.querySelector(".more")?.remove();
  if (offset === 0) list.replaceChildren();
  list.append(...entries.map((e) => entryItem(e, icons)));
  const shown = list.querySelectorAll(".entry").length;
  const count = Math.max(total, shown);
  $("#library-total").textContent = shown ? t(count === 1 ? "total1" : "total", count) : "";
  if (!shown) list.replaceChildren(el("li", { class: "muted", text: query.trim() ? t("noMatch") : t("empty") }));
  else if (entries.length && total > shown) {
    list.append(el("li", { class: "more" }, el("button", { class: "subtle", text: t("more"), onclick: () => load(shown) })));
  }
}

function when(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n)) return "";
  return new Date(n).toLocaleString(lang(), { dateStyle: "medium", timeStyle: "short" });
}

function meta(entry) {
  const parts = [entry.kind === "file" ? t("kindFile") : t("kindLive"), when(entry.startedAt), clock(entry.durationSec)];
  if (typeof entry.appName === "string" && entry.appName) parts.push(entry.appName);
  if (entry.kind === "file" && typeof entry.fileName === "string") parts.push(entry.fileName);
  if (typeof entry.status === "string" && entry.status !== "done") {
    let s = t("status." + entry.status);
    if (typeof entry.progress === "number") s += ` ${Math.round(entry.progress * 100)} %`;
    parts.push(s);
  }
  return parts.filter(Boolean).join(" · ");
}

// The snippet with its hits marked; ranges are [start, end) in UTF-16 units, as JavaScript counts.
function snippet(match) {
  const text = typeof match.snippet === "string" ? match.snippet : "";
  const ranges = (Array.isArray(match.ranges) ? match.ranges : [])
    .filter((r) => Array.isArray(r) && r.length === 2 && r[0] >= 0 && r[1] > r[0] && r[1] <= text.length)
    .sort((a, b) => a[0] - b[0]);
  const out = [];
  let at = 0;
  for (const [from, to] of ranges) {
    if (from < at) continue;
    out.push(text.slice(at, from), el("mark", { text: text.slice(from, to) }));
    at = to;
  }
  out.push(text.slice(at));
  return el("p", { class: "snippet" }, out);
}

function icon(entry, icons) {
  const src = typeof entry.appId === "string" ? icons[entry.appId] : null;
  return typeof src === "string" ? el("img", { class: "icon", src, alt: "" })
                                 : el("span", { class: "icon noicon", text: entry.kind === "file" ? "▤" : "●" });
}

function entryItem(entry, icons) {
  const title = el("span", { class: "title", text: entry.title || "—" });
  return el("li", { class: "entry", "data-id": entry.id },
    icon(entry, icons),
    el("div", { class: "body" },
      el("a", { href: "#", class: "open", onclick: (e) => { e.preventDefault(); openRecord(entry.id); } }, title),
      el("p", { class: "meta muted small", text: meta(entry) }),
      entry.match && typeof entry.match === "object" ? snippet(entry.match) : null,
      actions(entry, title)));
}

function actions(entry, titleNode) {
  const del = el("button", { class: "subtle small", text: t("delete") });
  del.addEventListener("click", async () => {
    if (del.dataset.sure !== "true") {
      del.dataset.sure = "true";
      del.textContent = t("sure");
      setTimeout(() => { del.dataset.sure = ""; del.textContent = t("delete"); }, 4000);
      return;
    }
    const result = await run("library:delete", { id: entry.id });
    if (result.ok && result.value === true) {
      if (openId === entry.id) closeRecord();
      refresh();
    }
  });
  const format = el("select", { class: "small", title: t("exportAs") },
    el("option", { value: "", text: t("exportAs") + "…" }),
    ["md", "txt", "srt", "vtt"].map((f) => el("option", { value: f, text: f.toUpperCase() })));
  format.addEventListener("change", async () => {
    const chosen = format.value;
    format.value = "";
    if (chosen) await exportRecord(entry, chosen);
  });
  return el("div", { class: "actions" },
    el("button", { class: "subtle small", text: t("rename"), onclick: () => rename(entry, titleNode) }),
    format, del);
}

function rename(entry, titleNode) {
  const input = el("input", { type: "text", value: entry.title || "", class: "rename" });
  const done = async (commit) => {
    if (commit && input.value !== entry.title) {
      const result = await run("library:rename", { id: entry.id, title: input.value });
      if (result.ok && result.value && typeof result.value.title === "string") entry.title = result.value.title;
    }
    titleNode.textContent = entry.title || "—";
    input.replaceWith(titleNode);
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") done(true);
    if (e.key === "Escape") done(false);
  });
  input.addEventListener("blur", () => { if (input.isConnected) done(true); });
  titleNode.replaceWith(input);
  input.focus();
  input.select();
}

function stamp(seconds, comma) {
  const ms = Math.max(0, Math.round((Number(seconds) || 0) * 1000));
  const two = (n, w = 2) => String(n).padStart(w, "0");
  const h = Math.floor(ms / 3600000), m = Math.floor(ms / 60000) % 60, s = Math.floor(ms / 1000) % 60;
  return `${two(h)}:${two(m)}:${two(s)}${comma ? "," : "."}${two(ms % 1000, 3)}`;
}

// SubRip and WebVTT are the page's to make; the program writes what it gets.
export function subtitles(rows, format) {
  const cues = rows.filter((r) => r && typeof r.text === "string" && r.text.trim());
  if (format === "vtt") {
    return "WEBVTT\n\n" + cues.map((r) => `${stamp(r.start)} --> ${stamp(r.end)}\n${r.text.trim()}\n`).join("\n");
  }
  return cues.map((r, i) => `${i + 1}\n${stamp(r.start, true)} --> ${stamp(r.end, true)}\n${r.text.trim()}\n`).join("\n");
}

function fileName(title, format) {
  const base = String(title || "Transcript").replace(/[\\/:*?"<>|\n\r\t]+/g, " ").trim().slice(0, 120) || "Transcript";
  return `${base}.${format}`;
}

async function exportRecord(entry, format) {
  let text;
  if (format === "md" || format === "txt") {
    const result = await run("library:export", { id: entry.id, format });
    if (!result.ok || typeof result.value !== "string") return;
    text = result.value;
  } else {
    const result = await run("library:get", { id: entry.id });
    if (!result.ok || !result.value || !Array.isArray(result.value.rows)) return;
    text = subtitles(result.value.rows, format);
  }
  const saved = await run("save", { name: fileName(entry.title, format), text, format });
  if (saved.ok) notice(saved.value === true ? t("saved") : t("notSaved"));
}

export async function openRecord(id) {
  const result = await run("library:get", { id });
  if (!result.ok || !result.value || !result.value.entry) return;
  const { entry } = result.value;
  const rows = Array.isArray(result.value.rows) ? result.value.rows : [];
  openId = id;
  const title = el("span", { class: "title", text: entry.title || "—" });
  const box = $("#record");
  box.replaceChildren(
    el("div", { class: "line" },
      el("button", { class: "subtle small", text: "← " + t("back"), onclick: closeRecord }),
      actions(entry, title)),
    el("h2", {}, title),
    el("p", { class: "meta muted small", text: meta(entry) }),
    el("div", { class: "transcript record-rows" },
      rows.length ? rows.map((r) => el("p", { class: r.source === "mic" ? "final mic" : "final", "data-row": r.id,
                                             lang: r.lang || null, title: clock(r.start), text: r.text || "" }))
                  : el("p", { class: "placeholder", text: t("noRecordRows") })));
  box.hidden = false;
  $("#library-list").hidden = true;
}

function closeRecord() {
  openId = null;
  $("#record").hidden = true;
  $("#library-list").hidden = false;
  refresh();
}

// The open record follows its changes (a file still transcribing gains rows), unless its title is being edited.
let recordTimer = 0;
function refreshOpenRecord() {
  clearTimeout(recordTimer);
  recordTimer = setTimeout(() => {
    const editing = document.activeElement && $("#record").contains(document.activeElement) && document.activeElement.tagName === "INPUT";
    if (openId && !editing) openRecord(openId);
  }, 300);
}

export function follow() {
  on("library", (e) => {
    if (e.change === "remove" && e.id === openId) closeRecord();
    else if (e.change === "upsert" && openId && e.entry && e.entry.id === openId) refreshOpenRecord();
    else if (!$("#library").hidden && !openId) schedule(150);
  });
}
