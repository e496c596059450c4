// The satellite views load this same page and show only a little: "#callout" the radar's cards under
// the tray icon, "#captions" the latest rows as subtitles over other applications.
import { post, on } from "./bridge.js";
import { el } from "./dom.js";
import { t } from "./i18n.js";
import { snap } from "./app.js";
import { offerCard, endedCard } from "./radar.js";

let role = "";

export function build(route) {
  role = route;
  document.body.replaceChildren(route === "captions"
    ? el("div", { id: "captions", class: "captions" },
        el("div", { id: "captions-hint", class: "hint", hidden: true, text: t("dragHint") }),
        el("div", { id: "captions-rows" }, el("p", { class: "placeholder", text: t("captionsWaiting") })))
    : el("div", { id: "callout", class: "callout" }));
}

export function follow() {
  if (role === "captions") followCaptions();
  else if (role === "callout") followCallout();
}

// --- Callout -------------------------------------------------------------------------------------

function quietly(cmd, args) {
  post(cmd, args).catch(() => {});
}

function calloutCard(e) {
  const answer = (action) => quietly("radarAnswer", { action });
  if (e.phase === "offer" && e.offer && typeof e.offer === "object") {
    const mic = el("input", { type: "checkbox", id: "callout-mic", checked: snap.settings.mic === true,
                              onchange: (ev) => quietly("setSettings", { mic: ev.target.checked }) });
    const card = offerCard(e.offer, answer, el("label", { class: "check small" }, mic, t("microphone")));
    if (typeof e.offer.nubX === "number" && Number.isFinite(e.offer.nubX)) {
      card.classList.add("nub");
      card.style.setProperty("--nub-x", `${Math.round(e.offer.nubX)}px`);
    }
    return card;
  }
  if (e.phase === "ended" && e.ended && typeof e.ended === "object") return endedCard(e.ended, answer, true);
  return null;
}

function followCallout() {
  const box = document.getElementById("callout");
  // The panel keeps its window hidden until the card says how tall it is, and sizes it to that.
  const report = () => {
    if (!box.firstElementChild) return;
    const height = Math.ceil(box.getBoundingClientRect().height);
    if (height > 0) quietly("calloutSize", { height });
  };
  new ResizeObserver(report).observe(box);
  on("radar", (e) => {
    if (e.phase === "copied") {
      const copied = box.querySelector(".copied");
      if (copied) copied.hidden = false;
      return;
    }
    const card = calloutCard(e);
    if (card) {
      box.replaceChildren(card);
      setTimeout(report, 0);
    } else if (e.phase === "withdrawn") box.replaceChildren();
    document.body.dataset.card = box.firstElementChild ? box.firstElementChild.dataset.card : "";
  });
  on("settings", () => {
    const mic = document.getElementById("callout-mic");
    if (mic) mic.checked = snap.settings.mic === true;
  });
}

// --- Captions ------------------------------------------------------------------------------------

const shown = 2; // rows on screen: the one being spoken and the one before
const captionRows = new Map(); // id → row, oldest first
const translations = new Map(); // row id → text

function renderCaptions() {
  const box = document.getElementById("captions-rows");
  const view = snap.settings.translateView;
  const translating = typeof snap.settings.translateTo === "string";
  const lines = [...captionRows.values()].slice(-shown).map((row) => {
    const translated = translating ? translations.get(row.id) : undefined;
    const p = el("p", { class: row.final === true ? "final" : "interim", "data-row": row.id });
    const original = el("span", { class: "text", text: typeof row.text === "string" ? row.text : "" });
    if (translated === undefined || view === "original") p.append(original);
    else if (view === "translation") p.append(el("span", { class: "translation", text: translated }));
    else p.append(original, el("span", { class: "translation", text: translated }));
    return p;
  });
  box.replaceChildren(...lines);
  document.body.dataset.rows = String(lines.length);
}

function keepRow(row) {
  if (!row || typeof row.id !== "string") return;
  captionRows.delete(row.id);
  captionRows.set(row.id, row);
  while (captionRows.size > 12) {
    const oldest = captionRows.keys().next().value;
    captionRows.delete(oldest);
    translations.delete(oldest);
  }
}

function layout(e) {
  const size = Number(e.fontSize);
  if (Number.isFinite(size) && size > 0) document.documentElement.style.setProperty("--captions-size", `${size}px`);
  document.getElementById("captions-hint").hidden = e.hint !== true;
  document.body.dataset.moving = String(e.moving === true);
}

async function loadCaptions() {
  let state;
  try { state = await post("captionsState", {}); } catch (e) { return; }
  if (!state || typeof state !== "object") return;
  for (const row of Array.isArray(state.rows) ? state.rows : []) keepRow(row);
  for (const tr of Array.isArray(state.translations) ? state.translations : []) {
    if (tr && typeof tr.rowId === "string" && typeof tr.text === "string") translations.set(tr.rowId, tr.text);
  }
  layout(state);
  if (captionRows.size) renderCaptions();
}

function followCaptions() {
  on("status", (e) => {
    if (!e.status || e.status.state !== "starting") return;
    captionRows.clear();
    translations.clear();
    renderCaptions();
  });
  on("row", (e) => {
    keepRow(e.row);
    renderCaptions();
  });
  on("translation", (e) => {
    if (typeof e.rowId !== "string" || typeof e.text !== "string") return;
    translations.set(e.rowId, e.text);
    if (captionRows.has(e.rowId)) renderCaptions();
  });
  on("captionsLayout", layout);
  on("settings", () => { if (captionRows.size) renderCaptions(); });
  loadCaptions();
}
