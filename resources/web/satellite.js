// The satellite views ("#callout", "#captions") load this same page and show only a little.
import { on } from "./bridge.js";
import { el } from "./dom.js";
import { t } from "./i18n.js";

let role = "";

export function build(route) {
  role = route;
  document.body.replaceChildren(route === "captions"
    ? el("div", { id: "captions", class: "captions" }, el("p", { class: "placeholder", text: t("captionsWaiting") }))
    : el("div", { id: "callout", class: "callout" }, el("strong", { text: t("callout") })));
}

export function follow() {
  if (role !== "captions") return;
  const box = document.getElementById("captions");
  on("status", (e) => {
    if (e.status && e.status.state === "starting") box.replaceChildren();
  });
  on("row", (e) => {
    const row = e.row;
    if (!row || typeof row.id !== "string") return;
    box.querySelector(".placeholder")?.remove();
    let p = [...box.children].find((n) => n.dataset.row === row.id);
    if (!p) { p = el("p", { "data-row": row.id }); box.append(p); }
    p.textContent = typeof row.text === "string" ? row.text : "";
    p.className = row.final === true ? "final" : "interim";
    while (box.children.length > 2) box.firstElementChild.remove();
  });
}
