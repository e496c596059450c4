// Files view: the open button and one line per file job, as the file queue reports them.
import { on } from "./bridge.js";
import { $, el, clock } from "./dom.js";
import { t } from "./i18n.js";
import { run, notice, showTab } from "./app.js";
import { openRecord } from "./library.js";

const jobs = new Map(); // id → the job as last sent
const running = new Set(["reading", "queued", "waiting-live", "waiting-model", "transcribing"]);

export const isFileSession = (id) => jobs.has(id);

export function build(root) {
  root.append(
    el("div", { class: "line" },
      el("button", { id: "files-open", class: "primary", text: t("openFiles"), onclick: openFiles }),
      el("span", { id: "file-read", class: "muted small" })),
    el("ul", { id: "jobs", class: "jobs" }));
  render();
}

async function openFiles() {
  const result = await run("files:open");
  if (result.ok && Number(result.value) > 0) notice(t(Number(result.value) === 1 ? "chosen1" : "chosen", Number(result.value)));
}

function jobItem(job) {
  const phase = typeof job.state === "string" ? job.state : "queued";
  const progress = Math.min(1, Math.max(0, Number(job.progress) || 0));
  const parts = [t("phase." + phase)];
  if (Number(job.durationSec) > 0) parts.push(`${clock(job.doneSec)} / ${clock(job.durationSec)}`);
  if (phase === "transcribing" && Number(job.etaSec) > 0) parts.push(t("eta", clock(job.etaSec)));
  if (typeof job.error === "string") parts.push(job.error);
  return el("li", { class: "job " + phase, "data-id": job.id, "data-state": phase },
    el("div", { class: "line" },
      el("strong", { class: "name", text: job.name || job.id }),
      el("div", { class: "actions" },
        running.has(phase) ? el("button", { class: "subtle small", text: t("cancel"),
                                            onclick: () => run("files:cancel", { id: job.id }) }) : null,
        running.has(phase) ? null : el("button", { class: "subtle small", text: t("again"), onclick: () => again(job.id) }),
        phase === "done" || phase === "partial" || phase === "transcribing"
          ? el("button", { class: "small", text: t("open"), onclick: () => { showTab("library"); openRecord(job.id); } })
          : null)),
    el("progress", { max: 1, value: phase === "done" ? 1 : progress }),
    el("p", { class: "muted small", text: parts.join(" · ") }));
}

async function again(id) {
  const result = await run("files:again", { id });
  if (result.ok && result.value !== true) notice(t("failed", t("again")));
}

function render() {
  const list = $("#jobs");
  if (!list) return;
  if (!jobs.size) {
    list.replaceChildren(el("li", { class: "muted", text: t("noJobs") }));
    return;
  }
  list.replaceChildren(...[...jobs.values()].reverse().map(jobItem));
}

export function follow() {
  on("fileJob", (e) => {
    const job = e.job;
    if (!job || typeof job.id !== "string") return;
    jobs.set(job.id, job);
    render();
  });
  on("fileRead", (e) => {
    $("#file-read").textContent = typeof e.name === "string" && e.name ? t("reading", e.name) : "";
  });
}
