// The cards above the live view: a call offer or an ended call, the radar's intro, an automation
// ask card or its waiting state, and the translation download prompt. One card of each kind at most.
import { on } from "./bridge.js";
import { $, el } from "./dom.js";
import { t } from "./i18n.js";
import { snap, run, notice, showTab } from "./app.js";
import { offerCard, endedCard } from "./radar.js";
import { transcriptText } from "./live.js";
import * as translate from "./translate.js";

export function build(root) {
  root.append(el("div", { id: "cards", class: "cards" }));
  if (snap.radar && typeof snap.radar === "object") showOffer(snap.radar);
  if (snap.radarIntro === true) showIntro();
}

// Cards that ask the user something bring the live view forward.
const urgent = new Set(["offer", "ended", "intro", "ask", "waiting"]);

// Puts the card of its kind (its "data-card") in place of the one before; null only removes.
function put(kind, card) {
  const box = $("#cards");
  if (!box) return;
  const old = box.querySelector(`[data-card="${kind}"]`);
  if (card && old) old.replaceWith(card);
  else if (card) box.prepend(card);
  else if (old) old.remove();
  if (card && urgent.has(kind) && document.body.dataset.tab !== "live") showTab("live");
}

function showOffer(offer) {
  put("offer", offerCard(offer, (action) => {
    put("offer", null);
    run("radarAnswer", { action });
  }));
}

function showEnded(ended) {
  const card = endedCard(ended, async (action) => {
    if (action !== "copy") return;
    const result = await run("copy", { text: transcriptText() });
    if (result.ok) card.querySelector(".copied").hidden = false;
  }, false);
  card.prepend(el("button", { class: "subtle small close", text: "×", onclick: () => put("ended", null) }));
  put("ended", card);
}

function showIntro() {
  const answer = (enable) => {
    put("intro", null);
    run("radarIntroDone", { enable });
  };
  put("intro", el("div", { class: "card", "data-card": "intro" },
    el("strong", { text: t("introTitle") }),
    el("p", { class: "muted small", text: t("introText") }),
    el("div", { class: "buttons" },
      el("button", { class: "primary", "data-action": "on", text: t("introOn"), onclick: () => answer(true) }),
      el("button", { "data-action": "no", text: t("introNo"), onclick: () => answer(false) }))));
}

function askTitle(ask) {
  const sender = typeof ask.sender === "string" && ask.sender ? ask.sender : t("someApp");
  if (ask.kind === "copy") return ask.stamps === true ? t("askCopyStamps", sender) : t("askCopy", sender);
  return typeof ask.appName === "string" && ask.appName ? t("askStartApp", sender, ask.appName) : t("askStart", sender);
}

function showAsk(ask) {
  if (!ask || typeof ask.id !== "string") {
    put("ask", null);
    return;
  }
  const start = ask.kind === "start";
  const waits = start && ask.waits === true;
  const wait = waits ? el("input", { type: "checkbox", checked: true, "data-choice": "wait" }) : null;
  const mic = start ? el("input", { type: "checkbox", checked: ask.mic === true, "data-choice": "mic" }) : null;
  const answer = async (choice) => {
    put("ask", null);
    const waiting = waits && wait.checked;
    const args = { id: ask.id, answer: choice, wait: waiting };
    if (mic) args.mic = mic.checked;
    const result = await run("ask:answer", args);
    // A start the user allowed is the page's own start, unless the program waits for the sound first.
    if (result.ok && start && choice !== "dismiss" && !waiting) {
      const appId = typeof ask.appId === "string" && ask.appId ? ask.appId
        : (typeof snap.settings.appId === "string" && snap.settings.appId) || "system";
      run("start", { appId, mic: mic.checked });
    }
  };
  put("ask", el("div", { class: "card ask", "data-card": "ask", "data-id": ask.id, "data-kind": start ? "start" : "copy" },
    el("strong", { text: askTitle(ask) }),
    typeof ask.senderId === "string" ? el("p", { class: "warn small", text: t("askLookalike", ask.senderId) }) : null,
    waits ? el("label", { class: "check" }, wait, t("askWaits", ask.appName || "")) : null,
    mic ? el("label", { class: "check" }, mic, t("microphone")) : null,
    el("div", { class: "buttons" },
      el("button", { class: "primary", "data-answer": "once", text: t("allowOnce"), onclick: () => answer("once") }),
      ask.allowAlways === true
        ? el("button", { "data-answer": "always", text: t("allowAlways"), onclick: () => answer("always") }) : null,
      el("button", { "data-answer": "dismiss", text: t("deny"), onclick: () => answer("dismiss") }))));
}

function showWaiting(e) {
  if (typeof e.gaveUp === "string" && e.gaveUp) notice(t("gaveUp", e.gaveUp));
  if (typeof e.appName !== "string" || !e.appName) {
    put("waiting", null);
    return;
  }
  put("waiting", el("div", { class: "card line", "data-card": "waiting" },
    el("span", { class: "spinner", "aria-hidden": "true" }),
    el("span", { class: "grow", text: t("waiting", e.appName) }),
    el("button", { class: "small", text: t("cancel"), onclick: () => run("stop") })));
}

function showDownload(e) {
  translate.downloading(e.state === "open");
  if (e.state !== "open") {
    put("download", null);
    return;
  }
  put("download", el("div", { class: "card", "data-card": "download" },
    el("strong", { text: typeof e.title === "string" ? e.title : "" }),
    el("p", { class: "small", text: typeof e.text === "string" ? e.text : "" }),
    el("progress", {}),
    el("div", { class: "buttons" },
      el("button", { text: typeof e.cancel === "string" && e.cancel ? e.cancel : t("cancel"),
                     onclick: () => run("cancelTranslationDownload") }))));
}

// A card of the page's own: a missing language pair that rows need.
export function showNeedsDownload(text, download) {
  put("needs", text ? el("div", { class: "card line", "data-card": "needs" },
    el("span", { class: "grow small", text }),
    el("button", { class: "small primary", text: t("pairDownload"), onclick: () => { put("needs", null); download(); } }),
    el("button", { class: "subtle small", text: "×", onclick: () => put("needs", null) })) : null);
}

export function follow() {
  on("radar", (e) => {
    if (e.phase === "offer" && e.offer && typeof e.offer === "object") showOffer(e.offer);
    else if (e.phase === "withdrawn") put("offer", null);
    else if (e.phase === "ended" && e.ended && typeof e.ended === "object") showEnded(e.ended);
  });
  on("radarIntro", showIntro);
  // The callout's card asks for the transcript; only the page has its rows.
  on("copyTranscript", (e) => {
    const text = transcriptText();
    // Nothing to copy: the callout is not told "copied".
    if (e.from === "callout" && text) run("copy", { from: "callout", text });
  });
  on("ask", (e) => showAsk(e.ask));
  on("waiting", showWaiting);
  on("translationDownload", showDownload);
}
