// The reference page: builds itself from the snapshot, then follows the program's events.
import { post, on, listen } from "./bridge.js";
import { $, el } from "./dom.js";
import { chooseLanguage, t } from "./i18n.js";
import * as live from "./live.js";
import * as library from "./library.js";
import * as files from "./files.js";
import * as settings from "./settings.js";
import * as satellite from "./satellite.js";
import * as cards from "./cards.js";
import * as translate from "./translate.js";

const route = location.hash.slice(1) || "main";

// What the program last told the page; never anything of the page's own making.
export const snap = { settings: {}, features: [], session: { state: "idle" }, model: { state: "idle" } };

let noticeTimer = 0;
export function notice(text, kind = "info") {
  const box = $("#notice");
  if (!box) return;
  box.textContent = text;
  box.className = "notice " + kind;
  box.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { box.hidden = true; }, kind === "error" ? 8000 : 4000);
}

// A command whose failure (an unknown command, a refusal) is a quiet message, never a broken page.
export async function run(cmd, args = {}) {
  try {
    return { ok: true, value: await post(cmd, args) };
  } catch (e) {
    const text = String((e && e.message) || e);
    notice(text.startsWith("unknown command") ? t("unavailable", cmd) : t("failed", text), "quiet");
    return { ok: false, error: text };
  }
}

export function hasFeature(name) {
  return Array.isArray(snap.features) && snap.features.includes(name);
}

export function applyTheme() {
  const theme = (snap.settings && snap.settings.theme) || "auto";
  const root = document.documentElement;
  const dark = theme === "dark" || (theme === "auto" && matchMedia("(prefers-color-scheme: dark)").matches);
  root.dataset.theme = dark ? "dark" : "light";
  if (snap.palette) root.dataset.palette = snap.palette;
  else delete root.dataset.palette;
  const view = snap.settings && snap.settings.translateView;
  root.dataset.translateView = view === "original" || view === "translation" ? view : "both";
}

// Local settings change: the program applies it and sends no event back, so the page shows what it asked.
export async function changeSettings(changes) {
  const result = await run("setSettings", changes);
  if (result.ok) {
    Object.assign(snap.settings, changes);
    applyTheme();
    settings.render();
    live.renderControls();
  }
  return result;
}

function showTab(name) {
  for (const tab of document.querySelectorAll("nav button")) tab.setAttribute("aria-selected", String(tab.dataset.tab === name));
  for (const panel of document.querySelectorAll("main > section")) panel.hidden = panel.id !== name;
  document.body.dataset.tab = name;
  if (name === "library") library.refresh();
}
export { showTab };

function buildMain() {
  const tabs = [["live", "tabLive"], ["library", "tabLibrary"], ["files", "tabFiles"], ["settings", "tabSettings"]];
  document.body.replaceChildren(
    el("nav", {}, tabs.map(([id, key]) => el("button", { "data-tab": id, text: t(key), onclick: () => showTab(id) }))),
    el("main", {},
      el("section", { id: "live" }), el("section", { id: "library", hidden: true }),
      el("section", { id: "files", hidden: true }), el("section", { id: "settings", hidden: true })),
    el("div", { id: "notice", class: "notice", hidden: true, role: "status" }));
  cards.build($("#live"));
  live.build($("#live"));
  library.build($("#library"));
  files.build($("#files"));
  settings.build($("#settings"));
  showTab("live");
}

// The pinned panel is moved by the tab bar's empty part; the tabs themselves stay clickable.
function sendDragRegions() {
  const nav = document.querySelector("nav");
  if (!nav) return;
  const rect = (r) => [r.left, r.top, r.width, r.height];
  const noDrag = [...nav.querySelectorAll("button")].map((b) => rect(b.getBoundingClientRect()));
  post("dragRegions", { drag: [rect(nav.getBoundingClientRect())], noDrag }).catch(() => {});
}

function follow() {
  on("settings", (e) => {
    const target = snap.settings.translateTo;
    if (e.settings && typeof e.settings === "object") snap.settings = e.settings;
    applyTheme();
    if (route !== "main") return;
    settings.render();
    live.renderControls();
    if ((snap.settings.translateTo ?? null) !== (target ?? null)) translate.targetChanged();
  });
  on("palette", (e) => { snap.palette = typeof e.id === "string" ? e.id : null; applyTheme(); });
  if (route !== "main") return;
  on("navigate", (e) => {
    if (e.view === "live") showTab("live");
    if (e.view !== "history") return;
    showTab("library");
    if (typeof e.id === "string") library.openRecord(e.id);
  });
  on("window", sendDragRegions);
  addEventListener("resize", sendDragRegions);
  live.follow();
  cards.follow();
  library.follow();
  files.follow();
}

async function main() {
  let state = {};
  try { state = (await post("getState", {})) || {}; } catch (e) { state = {}; }
  Object.assign(snap, state);
  if (!snap.settings || typeof snap.settings !== "object") snap.settings = {};
  chooseLanguage(state);
  document.body.dataset.route = route;
  applyTheme();
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", applyTheme);
  if (route === "main") buildMain();
  else satellite.build(route);
  follow();
  if (route !== "main") satellite.follow();
  listen();
  if (route === "main") {
    sendDragRegions();
    live.loadApps();
    document.body.dataset.ready = "true";
  }
}

main();
