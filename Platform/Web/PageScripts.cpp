/*
 * Builds the JavaScript that carries events to the page: emitScript writes the call, and the start
 * script supplies the dispatcher which that call reaches.
 */
#include "Platform/Web/PageScripts.h"

#include "Platform/Foundation/Json.h"

namespace platform::web {

// Built once, with the queue limit written in as a number. An event goes straight to the handler
// just when the queue is empty, or it would overtake earlier ones. Beyond the limit the oldest go
// first, so event 2001 pushes out event 1. A throwing handler loses one queued event, not the
// rest.
const std::string& documentStartScript() {
    static const std::string script = R"JS((() => {
  const limit = )JS" + std::to_string(pageEventQueueLimit) + R"JS(;
  let sink = null, queue = [], scheduled = false;
  const flush = () => {
    scheduled = false;
    while (sink && queue.length) {
      const event = queue.shift();
      try { sink(event); } catch (e) { console.error(e); }
    }
  };
  const schedule = () => { if (sink && queue.length && !scheduled) { scheduled = true; queueMicrotask(flush); } };
  const dispatch = event => {
    if (sink && !queue.length) { sink(event); return; }
    queue.push(event);
    if (queue.length > limit) queue.splice(0, queue.length - limit);
    schedule();
  };
  Object.defineProperty(window, '__mrmEmit', {
    configurable: true, enumerable: false,
    get() { return dispatch; },
    set(fn) { sink = typeof fn === 'function' && fn !== dispatch ? fn : null; schedule(); }
  });
  // A page that declares "function __mrmEmit" replaces the property without the setter.
  addEventListener('DOMContentLoaded', () => {
    const own = Object.getOwnPropertyDescriptor(window, '__mrmEmit');
    if (own && typeof own.value === 'function' && own.value !== dispatch) { sink = own.value; schedule(); }
  });
})();)JS";
    return script;
}

std::string emitScript(const nlohmann::json& event) {
    // The guard makes the call do nothing in a document that lacks the property.
    return "window.__mrmEmit && window.__mrmEmit(" + platform::foundation::dumpJson(event) + ")";
}

} // namespace platform::web
