// Settings view: only the settings the snapshot carries; each change is a "setSettings".
import { $, el } from "./dom.js";
import { t, languageName as languageNames } from "./i18n.js";
import { snap, changeSettings, hasFeature, run } from "./app.js";
import * as translate from "./translate.js";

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

// Target language (with the pair's state for the first recognition language) and what rows show.
function translation(row) {
  const target = typeof snap.settings.translateTo === "string" ? snap.settings.translateTo : "";
  const list = [...(translate.languageList() || [])];
  const codes = list.map((l) => l.code);
  if (target && !codes.includes(target)) list.unshift({ code: target, status: "supported" });
  const select = el("select", { "data-setting": "translateTo", onchange: async (e) => {
      const result = await changeSettings({ translateTo: e.target.value || null });
      if (result.ok) translate.targetChanged();
    } },
    el("option", { value: "", text: t("translateOff") }),
    list.map((l) => el("option", { value: l.code,
      text: languageNames(l.code) + (l.status === "installed" ? " ✓" : "") })));
  select.value = target;
  const fields = [row(t("translateTo"), el("div", { class: "stack" }, select, target ? pair(target) : null))];
  if (target) {
    fields.push(row(t("translateView"), choice("translateView",
      [["both", t("viewBoth")], ["translation", t("viewTranslation")], ["original", t("viewOriginal")]])));
  }
  return fields;
}

function pair(target) {
  const status = translate.pairStatus(target);
  const from = translate.source();
  if (translate.isDownloading()) {
    return el("div", { id: "pair-status", class: "stack small", "data-status": "downloading" },
      el("span", { class: "muted", text: t("pairDownloading") }), el("progress", {}),
      el("button", { class: "small", text: t("cancel"), onclick: () => run("cancelTranslationDownload") }));
  }
  if (!status) return el("span", { id: "pair-status", class: "muted small" });
  const key = { installed: "pairInstalled", supported: "pairSupported" }[status] || "pairUnsupported";
  return el("div", { id: "pair-status", class: "line small", "data-status": status },
    el("span", { class: "muted", text: t(key) }),
    status === "supported" && from
      ? el("button", { class: "small", text: t("pairDownload"), onclick: () => translate.prepare(from, target) }) : null);
}

function trusted() {
  const names = snap.automation.trusted.filter((n) => typeof n === "string");
  return el("div", { id: "trusted", class: "stack" },
    el("ul", { class: "plain" }, names.length ? names.map((n) => el("li", { text: n }))
                                              : el("li", { class: "muted", text: t("noTrusted") })),
    names.length ? el("button", { class: "small", text: t("forgetAll"), onclick: forget }) : null);
}

async function forget() {
  const result = await run("automation:forget");
  if (!result.ok) return;
  // The program sends no event for this: the next snapshot carries the list.
  const state = await run("getState");
  if (state.ok && state.value && state.value.automation) snap.automation = state.value.automation;
  render();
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
  if (hasFeature("radar")) fields.push(toggle("radar", t("radar")));
  if (hasFeature("captions")) {
    const key = typeof snap.captionsHotkey === "string" && snap.captionsHotkey ? snap.captionsHotkey : null;
    fields.push(toggle("captions", key ? t("captionsKey", key) : t("captions")));
  }
  if (snap.translation === true) fields.push(...translation(row));
  if (hasFeature("automation") && snap.automation && Array.isArray(snap.automation.trusted)) fields.push(row(t("trusted"), trusted()));
  form.replaceChildren(...fields);
  if (snap.version) $("#version").textContent = t("version", snap.version + (snap.build ? ` (${snap.build})` : ""));
}
