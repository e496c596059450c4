// The call radar's cards, drawn alike in the page and in the "#callout" view: the offer to transcribe
// a call and the report that a transcribed call has ended. `answer` gets the card's action.
import { el, clock } from "./dom.js";
import { t } from "./i18n.js";

export function offerCard(offer, answer, extra = null) {
  const name = typeof offer.name === "string" && offer.name ? offer.name : String(offer.appId || "");
  const title = offer.kind === "browser" ? t("offerBrowser", name) : t("offerCall", name);
  const icon = typeof offer.icon === "string" && offer.icon.startsWith("data:image/")
    ? el("img", { class: "app-icon", src: offer.icon, alt: "" }) : el("span", { class: "app-icon noicon", text: "☎" });
  return el("div", { class: "card radar-card", "data-card": "offer", "data-app": offer.appId || "" },
    el("div", { class: "line" }, icon,
      el("div", { class: "grow" }, el("strong", { text: title }), el("div", { class: "muted small", text: t("offerAsk") }))),
    extra,
    el("div", { class: "buttons" },
      el("button", { class: "primary", "data-action": "accept", text: t("accept"), onclick: () => answer("accept") }),
      el("button", { "data-action": "dismiss", text: t("notNow"), onclick: () => answer("dismiss") })));
}

// `canOpen`: the callout offers to open the program's window; the page is that window.
export function endedCard(ended, answer, canOpen) {
  const name = typeof ended.appName === "string" ? ended.appName : "";
  return el("div", { class: "card radar-card", "data-card": "ended" },
    el("strong", { text: t("endedTitle", name) }),
    el("div", { class: "muted small",
      text: [clock(ended.durationSec), ended.saved === true ? t("endedSaved") : t("endedNotSaved")].join(" · ") }),
    el("div", { class: "buttons" },
      el("button", { class: "primary", "data-action": "copy", text: t("copyTranscript"), onclick: () => answer("copy") }),
      canOpen ? el("button", { "data-action": "open", text: t("openApp"), onclick: () => answer("open") }) : null,
      el("span", { class: "copied muted small", hidden: true, text: t("copied") })));
}
