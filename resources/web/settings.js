// Settings view: only the settings the snapshot carries; each change is a "setSettings".
import { $, el } from "./dom.js";
import { t } from "./i18n.js";
import { snap, changeSettings } from "./app.js";

const namers = new Map();
function languageNames(code, lang) {
  if (typeof Intl.DisplayNames !== "function") return code;
  try {
    if (!namers.has(lang)) namers.set(lang, new Intl.DisplayNames([lang], { type: "language" }));
    return namers.get(lang).of(code) || code;
  } catch (e) { return code; }
}

export function build(root) {
  root.append(el("div", { id: "settings-form", class: "card form" }), el("p", { id: "version", class: "muted small" }));
  render();
}

function choice(key, options) {
  const current = snap.settings[key];
  const select = el("select", { "data-setting": key, onchange: (e) => {
      const raw = e.target.value;
      changeSettings({ [key]: key === "keepDays" ? Number(raw) : raw });
    } },
    options.map(([value, label]) => el("option", { value: String(value), text: label })));
  select.value = String(current ?? options[0][0]);
  return select;
}

function toggle(key, label) {
  return el("label", { class: "check" },
    el("input", { type: "checkbox", "data-setting": key, checked: snap.settings[key] === true,
                  onchange: (e) => changeSettings({ [key]: e.target.checked }) }),
    label);
}

function languages() {
  const chosen = Array.isArray(snap.settings.languages) ? snap.settings.languages : [];
  const all = Array.isArray(snap.languages) ? snap.languages : chosen;
  const lang = document.documentElement.lang || "en";
  const change = () => {
    const picked = [...document.querySelectorAll("#languages input:checked")].map((i) => i.value);
    if (picked.length) changeSettings({ languages: picked });
    else render(); // at least one language stays
  };
  const sorted = [...all].sort((a, b) => (chosen.includes(b) - chosen.includes(a)) ||
                                         languageNames(a, lang).localeCompare(languageNames(b, lang), lang));
  return el("div", { id: "languages", class: "languages" },
    sorted.map((code) => el("label", { class: "check" },
      el("input", { type: "checkbox", value: code, checked: chosen.includes(code), onchange: change }),
      `${languageNames(code, lang)} (${code})`)));
}

export function render() {
  const form = $("#settings-form");
  if (!form) return;
  const s = snap.settings;
  const row = (label, control) => el("div", { class: "field" }, el("span", { class: "label", text: label }), control);
  const recognition = [["local", t("recLocal")]];
  if (snap.cloud === true || s.recognition === "cloud") recognition.push(["cloud", t("recCloud")]);
  const fields = [
    row(t("recognition"), choice("recognition", recognition)),
    row(t("theme"), choice("theme", [["auto", t("themeAuto")], ["light", t("themeLight")], ["dark", t("themeDark")]])),
    row(t("keepDays"), choice("keepDays", [[0, t("keep0")], [30, t("keep30")], [90, t("keep90")]])),
    toggle("sounds", t("sounds")),
    toggle("autosave", t("autosave")),
    row(t("languages"), languages()),
  ];
  form.replaceChildren(...fields);
  if (snap.version) $("#version").textContent = t("version", snap.version + (snap.build ? ` (${snap.build})` : ""));
}
