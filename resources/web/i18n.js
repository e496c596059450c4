// English and Russian texts; the language follows the snapshot when it names one, else the navigator.
const texts = {
  en: {
    tabLive: "Live", tabLibrary: "Library", tabFiles: "Files", tabSettings: "Settings",
    model: "Speech model", modelIdle: "Not downloaded", modelIdleSize: "Not downloaded ({0} MB)",
    modelDownloaded: "Downloaded, not loaded", modelDownloading: "Downloading… {0} %",
    modelLoading: "Loading…", modelReady: "Ready", modelFailed: "Failed: {0}",
    download: "Download", cancel: "Cancel", reset: "Remove",
    listenTo: "Listen to", system: "Whole system", refresh: "Refresh", noApps: "No applications are playing sound",
    microphone: "Also my microphone", start: "Start", stop: "Stop",
    stateIdle: "Idle", stateStarting: "Starting…", stateLive: "Live", stateStopping: "Stopping…",
    finishing: "finishing the last words…", pending: "{0} pending",
    levelApp: "Sound", levelMic: "Microphone", noRows: "Rows appear here while a session runs.",
    search: "Search transcripts", empty: "No transcripts yet.", noMatch: "Nothing found.",
    total: "{0} transcripts", total1: "1 transcript", more: "Show more", open: "Open", rename: "Rename", save: "Save", delete: "Delete",
    sure: "Delete?", back: "Back", exportAs: "Export", noRecordRows: "This transcript has no rows.",
    kindLive: "Live", kindFile: "File",
    libraryOff: "The library is not available in this build.",
    openFiles: "Transcribe files…", noJobs: "No files yet. Choose files or drop them on the window.",
    again: "Again", reading: "Reading {0}…", chosen: "{0} files chosen", chosen1: "1 file chosen",
    filesOff: "File transcription is not available in this build.",
    phase: { reading: "Reading", queued: "Queued", "waiting-live": "Waiting for the live session",
      "waiting-model": "Waiting for the model", transcribing: "Transcribing", done: "Done",
      partial: "Partly done", "no-speech": "No speech", failed: "Failed" },
    status: { live: "live", done: "done", interrupted: "interrupted", queued: "queued",
      transcribing: "transcribing", partial: "partial", failed: "failed", "no-speech": "no speech" },
    eta: "about {0} left",
    languages: "Languages", recognition: "Recognition", recLocal: "On this computer", recCloud: "Cloud",
    theme: "Theme", themeAuto: "Like the system", themeLight: "Light", themeDark: "Dark",
    sounds: "Interface sounds", autosave: "Save transcripts to the library",
    keepDays: "Keep transcripts", keep0: "Forever", keep30: "30 days", keep90: "90 days",
    version: "Version {0}", unavailable: "Not available: {0}", failed: "Could not do that: {0}",
    saved: "Saved.", notSaved: "Not saved.",
    error: { "mic-denied": "Microphone access is denied.", "mic-failed": "The microphone failed.",
      "capture-failed": "Capturing the sound failed.", "audio-denied": "Sound capture is denied.",
      offline: "No network connection.", "save-failed": "Transcripts could not be saved.",
      "cloud-off": "Cloud recognition was switched off.", "cloud-fallback": "Switched to local recognition." },
    callout: "Murmelo", captionsWaiting: "Captions appear here.",
    offerCall: "{0} call started", offerBrowser: "{0} is using the microphone", offerAsk: "Transcribe it?",
    accept: "Transcribe", notNow: "Not now",
    endedTitle: "Call with {0} ended", endedSaved: "The transcript is in the library.", endedNotSaved: "The transcript was not saved.",
    copyTranscript: "Copy transcript", openApp: "Open Murmelo", copied: "Copied.",
    introTitle: "Transcribe calls when they start?",
    introText: "Murmelo can offer to transcribe a call as soon as a meeting app or a browser starts one.",
    introOn: "Turn on", introNo: "No thanks",
    askStart: "{0} asks to start transcribing", askStartApp: "{0} asks to transcribe {1}", askCopy: "{0} asks to copy the transcript",
    askCopyStamps: "{0} asks to copy the transcript with times", someApp: "An application",
    askLookalike: "It is not the app you allowed before ({0}).", askWaits: "Wait until {0} plays sound",
    allowOnce: "Allow once", allowAlways: "Always allow", deny: "Deny",
    waiting: "Waiting for {0} to play sound…", gaveUp: "{0} played no sound; nothing was started.",
    trusted: "Apps allowed to control Murmelo", noTrusted: "None", forgetAll: "Forget all",
    radar: "Offer to transcribe calls", captions: "Subtitles over apps", captionsKey: "Subtitles over apps ({0})",
    translateTo: "Translate to", translateOff: "Don't translate", translateView: "Show",
    viewOriginal: "Original", viewTranslation: "Translation", viewBoth: "Both",
    pairInstalled: "Ready on this computer", pairSupported: "Needs a download", pairUnsupported: "Not available from this language",
    pairDownload: "Download", pairDownloading: "Downloading…", needsDownload: "Translating from {0} into {1} needs a download.",
    downloadFailed: "The language was not downloaded.",
    dragHint: "Hold Super and drag to move the subtitles",
  },
  ru: {
    tabLive: "Сейчас", tabLibrary: "Библиотека", tabFiles: "Файлы", tabSettings: "Настройки",
    model: "Модель речи", modelIdle: "Не загружена", modelIdleSize: "Не загружена ({0} МБ)",
    modelDownloaded: "Загружена, не открыта", modelDownloading: "Загрузка… {0} %",
    modelLoading: "Открывается…", modelReady: "Готова", modelFailed: "Ошибка: {0}",
    download: "Загрузить", cancel: "Отменить", reset: "Удалить",
    listenTo: "Слушать", system: "Вся система", refresh: "Обновить", noApps: "Ни одно приложение не играет звук",
    microphone: "И мой микрофон", start: "Начать", stop: "Остановить",
    stateIdle: "Ожидание", stateStarting: "Запуск…", stateLive: "Идёт запись", stateStopping: "Остановка…",
    finishing: "дописываются последние слова…", pending: "в очереди: {0}",
    levelApp: "Звук", levelMic: "Микрофон", noRows: "Здесь появится текст во время записи.",
    search: "Поиск по расшифровкам", empty: "Расшифровок пока нет.", noMatch: "Ничего не найдено.",
    total: "Расшифровок: {0}", total1: "Расшифровок: 1", more: "Показать ещё", open: "Открыть", rename: "Переименовать", save: "Сохранить", delete: "Удалить",
    sure: "Удалить?", back: "Назад", exportAs: "Экспорт", noRecordRows: "В этой расшифровке нет строк.",
    kindLive: "Запись", kindFile: "Файл",
    libraryOff: "Библиотека в этой сборке недоступна.",
    openFiles: "Расшифровать файлы…", noJobs: "Файлов пока нет. Выберите файлы или перетащите их в окно.",
    again: "Ещё раз", reading: "Чтение {0}…", chosen: "Выбрано файлов: {0}", chosen1: "Выбрано файлов: 1",
    filesOff: "Расшифровка файлов в этой сборке недоступна.",
    phase: { reading: "Чтение", queued: "В очереди", "waiting-live": "Ждёт окончания записи",
      "waiting-model": "Ждёт модель", transcribing: "Расшифровка", done: "Готово",
      partial: "Готово частично", "no-speech": "Речи нет", failed: "Ошибка" },
    status: { live: "идёт", done: "готово", interrupted: "прервано", queued: "в очереди",
      transcribing: "расшифровка", partial: "частично", failed: "ошибка", "no-speech": "нет речи" },
    eta: "осталось около {0}",
    languages: "Языки", recognition: "Распознавание", recLocal: "На этом компьютере", recCloud: "В облаке",
    theme: "Оформление", themeAuto: "Как в системе", themeLight: "Светлое", themeDark: "Тёмное",
    sounds: "Звуки интерфейса", autosave: "Сохранять расшифровки в библиотеку",
    keepDays: "Хранить расшифровки", keep0: "Всегда", keep30: "30 дней", keep90: "90 дней",
    version: "Версия {0}", unavailable: "Недоступно: {0}", failed: "Не получилось: {0}",
    saved: "Сохранено.", notSaved: "Не сохранено.",
    error: { "mic-denied": "Нет доступа к микрофону.", "mic-failed": "Микрофон не работает.",
      "capture-failed": "Не удалось захватить звук.", "audio-denied": "Нет доступа к звуку.",
      offline: "Нет подключения к сети.", "save-failed": "Не удалось сохранить расшифровки.",
      "cloud-off": "Облачное распознавание выключено.", "cloud-fallback": "Переключено на локальное распознавание." },
    callout: "Murmelo", captionsWaiting: "Здесь появятся субтитры.",
    offerCall: "Начался звонок в {0}", offerBrowser: "{0} использует микрофон", offerAsk: "Расшифровать?",
    accept: "Расшифровать", notNow: "Не сейчас",
    endedTitle: "Звонок в {0} закончился", endedSaved: "Расшифровка сохранена в библиотеке.", endedNotSaved: "Расшифровка не сохранена.",
    copyTranscript: "Скопировать расшифровку", openApp: "Открыть Murmelo", copied: "Скопировано.",
    introTitle: "Расшифровывать звонки, когда они начинаются?",
    introText: "Murmelo может предлагать расшифровку, как только в приложении для встреч или в браузере начинается звонок.",
    introOn: "Включить", introNo: "Нет, спасибо",
    askStart: "{0} просит начать расшифровку", askStartApp: "{0} просит расшифровать {1}", askCopy: "{0} просит скопировать расшифровку",
    askCopyStamps: "{0} просит скопировать расшифровку со временем", someApp: "Приложение",
    askLookalike: "Это не то приложение, которое вы разрешили раньше ({0}).", askWaits: "Подождать, пока {0} начнёт играть звук",
    allowOnce: "Разрешить один раз", allowAlways: "Разрешать всегда", deny: "Запретить",
    waiting: "Ждём звука от {0}…", gaveUp: "{0} не играет звук; запись не начата.",
    trusted: "Приложения, которым можно управлять Murmelo", noTrusted: "Нет", forgetAll: "Забыть все",
    radar: "Предлагать расшифровку звонков", captions: "Субтитры поверх приложений", captionsKey: "Субтитры поверх приложений ({0})",
    translateTo: "Переводить на", translateOff: "Не переводить", translateView: "Показывать",
    viewOriginal: "Оригинал", viewTranslation: "Перевод", viewBoth: "Оба",
    pairInstalled: "Готово на этом компьютере", pairSupported: "Нужна загрузка", pairUnsupported: "С этого языка перевод недоступен",
    pairDownload: "Загрузить", pairDownloading: "Загрузка…", needsDownload: "Для перевода с языка «{0}» на «{1}» нужна загрузка.",
    downloadFailed: "Язык не загружен.",
    dragHint: "Удерживайте Super и перетащите субтитры",
  },
};

let language = "en";

export function chooseLanguage(state) {
  const named = state && (state.language || state.locale || (state.settings && state.settings.language));
  const wanted = String(named || navigator.language || "en").toLowerCase();
  language = wanted.startsWith("ru") ? "ru" : "en";
  document.documentElement.lang = language;
  return language;
}

export const lang = () => language;

const namers = new Map();
// A language's name in the page's language ("en" → "English"), or the code itself.
export function languageName(code, inLanguage = language) {
  if (typeof Intl.DisplayNames !== "function") return code;
  try {
    if (!namers.has(inLanguage)) namers.set(inLanguage, new Intl.DisplayNames([inLanguage], { type: "language" }));
    return namers.get(inLanguage).of(code) || code;
  } catch (e) { return code; }
}

// t("phase.done"), t("modelDownloading", 42)
export function t(key, ...args) {
  let value = key.split(".").reduce((o, k) => (o && typeof o === "object" ? o[k] : undefined), texts[language]);
  if (value === undefined) value = key.split(".").reduce((o, k) => (o && typeof o === "object" ? o[k] : undefined), texts.en);
  if (typeof value !== "string") return key.split(".").pop();
  return value.replace(/\{(\d+)\}/g, (_, i) => String(args[Number(i)] ?? ""));
}
