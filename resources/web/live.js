// Live view: the model, the source choice, start and stop, levels, rows and errors.
import { post, on } from "./bridge.js";
import { $, el } from "./dom.js";
import { t } from "./i18n.js";
import { snap, run, changeSettings, notice } from "./app.js";
import { isFileSession } from "./files.js";
import * as translate from "./translate.js";

let apps = [];
const rowNodes = new Map();

export function build(root) {
  root.append(
    el("div", { class: "card model" },
      el("div", { class: "line" },
        el("strong", { text: t("model") }), el("span", { id: "model-text", class: "muted" })),
      el("progress", { id: "model-progress", max: 1, value: 0, hidden: true }),
      el("div", { class: "buttons" },
        el("button", { id: "model-download", text: t("download"), onclick: () => run("downloadModel") }),
        el("button", { id: "model-cancel", text: t("cancel"), onclick: () => run("cancelModel") }),
        el("button", { id: "model-reset", class: "subtle", text: t("reset"), onclick: () => run("resetModel") }))),
    el("div", { class: "card source" },
      el("div", { class: "line" },
        el("strong", { text: t("listenTo") }),
        el("button", { class: "subtle small", text: t("refresh"), onclick: loadApps })),
      el("ul", { id: "apps", class: "apps" }),
      el("label", { class: "check" },
        el("input", { id: "mic", type: "checkbox", onchange: (e) => changeSettings({ mic: e.target.checked }) }),
        t("microphone"))),
    el("div", { class: "card controls" },
      el("div", { class: "line" },
        el("button", { id: "start", class: "primary", text: t("start"), onclick: start }),
        el("button", { id: "stop", class: "danger", text: t("stop"), onclick: () => run("stop") }),
        el("span", { id: "session-text" }),
        el("span", { id: "pending", class: "muted" })),
      el("div", { class: "levels" },
        el("span", { text: t("levelApp") }), el("div", { class: "meter" }, el("div", { id: "level-app" })),
        el("span", { text: t("levelMic") }), el("div", { class: "meter" }, el("div", { id: "level-mic" })))),
    el("div", { id: "errors", class: "errors" }),
    el("div", { id: "rows", class: "transcript" }, el("p", { class: "placeholder", text: t("noRows") })));
  renderModel();
  renderControls();
  renderSession();
}

function selectedApp() {
  const id = snap.settings.appId;
  return typeof id === "string" && id ? id : "system";
}

function start() {
  run("start", { appId: selectedApp(), mic: snap.settings.mic === true });
}

export async function loadApps() {
  const result = await run("listApps");
  apps = result.ok && Array.isArray(result.value) ? result.value : [];
  renderApps();
}

function renderApps() {
  const list = $("#apps");
  if (!list) return;
  const chosen = selectedApp();
  const entry = (id, name, icon, playing) =>
    el("li", {},
      el("button", { class: "app", "aria-pressed": String(id === chosen), "data-app": id,
                     onclick: () => changeSettings({ appId: id }) },
        icon ? el("img", { src: icon, alt: "" }) : el("span", { class: "noicon" }),
        el("span", { text: name }),
        playing ? el("span", { class: "playing", title: "♪", text: "♪" }) : null));
  const items = [entry("system", t("system"), null, false)];
  for (const app of apps) {
    if (!app || typeof app.id !== "string") continue;
    items.push(entry(app.id, typeof app.name === "string" ? app.name : app.id,
                     typeof app.icon === "string" ? app.icon : null, app.playing === true));
  }
  if (!apps.length) items.push(el("li", { class: "muted small", text: t("noApps") }));
  list.replaceChildren(...items);
}

export function renderControls() {
  const mic = $("#mic");
  if (mic) mic.checked = snap.settings.mic === true;
  renderApps();
}

function renderModel() {
  const m = snap.model || { state: "idle" };
  const downloaded = snap.modelDownloaded === true;
  let text;
  switch (m.state) {
    case "downloading": text = t("modelDownloading", Math.floor((Number(m.progress) || 0) * 100)); break;
    case "loading": text = t("modelLoading"); break;
    case "ready": text = t("modelReady"); break;
    case "failed": text = t("modelFailed", [m.reason, m.detail].filter(Boolean).join(": ")); break;
    default: text = downloaded ? t("modelDownloaded") : snap.modelSizeMB ? t("modelIdleSize", snap.modelSizeMB) : t("modelIdle");
  }
  $("#model-text").textContent = text;
  const progress = $("#model-progress");
  progress.hidden = m.state !== "downloading";
  progress.value = Number(m.progress) || 0;
  $("#model-download").hidden = !(m.state === "idle" || m.state === "failed");
  $("#model-cancel").hidden = m.state !== "downloading";
  $("#model-reset").hidden = !downloaded || m.state === "downloading" || m.state === "loading";
  document.body.dataset.model = m.state;
}

function renderSession() {
  const s = snap.session || {};
  const state = typeof s.state === "string" ? s.state : "idle";
  const key = { idle: "stateIdle", starting: "stateStarting", live: "stateLive", stopping: "stateStopping" }[state] || "stateIdle";
  let text = t(key);
  if (state !== "idle" && s.appName) text += " · " + s.appName;
  if (s.finishing) text += " · " + t("finishing");
  $("#session-text").textContent = text;
  $("#start").hidden = state !== "idle";
  $("#stop").hidden = state === "idle";
  $("#stop").disabled = state === "stopping";
  document.body.dataset.session = state;
  if (state === "idle") setLevels(0, 0);
}

function setLevels(app, mic) {
  const width = (v) => `${Math.round(Math.min(1, Math.max(0, Number(v) || 0)) * 100)}%`;
  $("#level-app").style.width = width(app);
  $("#level-mic").style.width = width(mic);
}

function showRow(row) {
  if (!row || typeof row.id !== "string") return;
  const box = $("#rows");
  const placeholder = box.querySelector(".placeholder");
  if (placeholder) placeholder.remove();
  let p = rowNodes.get(row.id);
  if (!p) {
    p = el("p", { "data-row": row.id }, el("span", { class: "text" }));
    rowNodes.set(row.id, p);
    box.append(p);
  }
  p.firstChild.textContent = typeof row.text === "string" ? row.text : "";
  p.className = (row.final === true ? "final" : "interim") + (row.source === "mic" ? " mic" : "");
  if (row.lang) p.lang = row.lang;
  box.scrollTop = box.scrollHeight;
  if (row.final === true) translate.rowFinal(row);
}

// The translation beside its row; the "translateView" setting decides which of the two shows.
export function showTranslation(id, text, language) {
  const p = rowNodes.get(id);
  if (!p) return;
  let span = p.querySelector(".translation");
  if (!span) span = p.appendChild(el("span", { class: "translation" }));
  span.textContent = text;
  span.lang = language;
  p.dataset.translated = "true";
}

export function clearTranslations() {
  for (const p of rowNodes.values()) {
    p.querySelector(".translation")?.remove();
    delete p.dataset.translated;
  }
}

// The transcript as plain text: one paragraph per final row.
export function transcriptText() {
  return [...rowNodes.values()].filter((p) => p.classList.contains("final"))
    .map((p) => p.firstChild.textContent.trim()).filter(Boolean).join("\n\n");
}

function clearRows() {
  rowNodes.clear();
  translate.forgetRows();
  $("#rows").replaceChildren(el("p", { class: "placeholder", text: t("noRows") }));
  $("#errors").replaceChildren();
}

function showError(e) {
  const code = typeof e.code === "string" ? e.code : "";
  const known = t("error." + code);
  const text = (known !== code ? known : code) + (typeof e.detail === "string" && e.detail ? ` (${e.detail})` : "");
  const box = $("#errors");
  const item = el("p", { class: e.fatal === true ? "error fatal" : "error", "data-code": code },
    text, el("button", { class: "subtle small", text: "×", onclick: () => item.remove() }));
  box.append(item);
  if (document.body.dataset.tab !== "live") notice(text, "error");
  while (box.children.length > 3) box.firstElementChild.remove();
}

async function refreshDownloaded() {
  try {
    const state = await post("getState", {});
    if (state && typeof state.modelDownloaded === "boolean") snap.modelDownloaded = state.modelDownloaded;
  } catch (e) { /* the model line keeps what it had */ }
  renderModel();
}

export function follow() {
  on("status", (e) => {
    if (!e.status || typeof e.status !== "object") return;
    if (e.status.state === "starting") clearRows();
    snap.session = e.status;
    renderSession();
  });
  on("sessionStart", () => clearRows());
  on("row", (e) => {
    if (typeof e.session === "string" && isFileSession(e.session)) return;
    showRow(e.row);
  });
  on("level", (e) => setLevels(e.app, e.mic));
  on("pending", (e) => {
    const n = Number(e.count) || 0;
    $("#pending").textContent = n > 0 ? t("pending", n) : "";
  });
  on("error", showError);
  on("model", (e) => {
    snap.model = e;
    renderModel();
    if (e.state !== "downloading" && e.state !== "loading") refreshDownloaded();
  });
}
