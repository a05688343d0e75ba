#include "ZORRuntime/ControlShim.h"

namespace Brenmoor::ZORRuntime {

// Each <object> with the control's class id becomes, under its id, a proxy whose
// members are synchronous calls to the host (pages expect their answers at once), and
// whose `async` member has the same members as calls that return a promise of the value
// (the page goes on painting while a long call, such as a host query, runs), with
// Ref(value) for a by-reference argument, the control's errors thrown and its events
// given to the page's <id>_<Event> functions: those of a call after its reply, the
// others from the instance's stream. Leaving the page releases the instance. The
// control's label is hidden when its <object> is.
const std::string_view kControlShim = R"js((function () {
  "use strict";
  var CLASSID = "clsid:a19dbf95-dc79-478a-80d2-9ce08bcb3361";
  var ROOT = "/.control/";
  var PROPERTIES = { ActionCount: true, IsOnline: true };

  function failure(error) {
    var e = new Error(error.description);
    e.number = error.number;
    e.source = error.source;
    return e;
  }

  function answerOf(xhr) {
    var answer;
    try {
      answer = JSON.parse(xhr.responseText);
    } catch (e) {
      throw new Error("the host did not answer the control's call (" + xhr.status + ")");
    }
    if (xhr.status !== 200) throw failure(answer.error);
    return answer;
  }

  // The host's answer to a POST: at once, or (later) as a promise.
  function post(path, body, later) {
    var xhr = new XMLHttpRequest();
    xhr.open("POST", ROOT + path, !!later);
    xhr.setRequestHeader("X-Control-Call", "1");
    xhr.setRequestHeader("Content-Type", "application/json");
    if (!later) {
      xhr.send(JSON.stringify(body || {}));
      return answerOf(xhr);
    }
    return new Promise(function (resolve, reject) {
      xhr.onload = function () {
        try { resolve(answerOf(xhr)); } catch (e) { reject(e); }
      };
      xhr.onerror = function () { reject(new Error("the host did not answer the control's call")); };
      xhr.send(JSON.stringify(body || {}));
    });
  }

  function Ref(value) {
    if (!(this instanceof Ref)) return new Ref(value);
    this.value = value;
  }
  window.Ref = Ref;

  function raise(name, record) {
    var handler = window[name + "_" + record.event];
    if (typeof handler === "function") handler.apply(window, record.args);
  }

  function attach(element) {
    var name = element.id;
    var id = post("new").id;
    var source = new EventSource(ROOT + id + "/events");
    source.onmessage = function (message) { raise(name, JSON.parse(message.data)); };
    window.addEventListener("pagehide", function () {
      source.close();
      fetch(ROOT + id + "/release", { method: "POST", keepalive: true,
                                       headers: { "X-Control-Call": "1" } });
    });

    function request(member, args) {
      return { member: member,
               args: args.map(function (a) { return a instanceof Ref ? { ref: a.value } : a; }) };
    }
    function finish(answer, args) {
      args.forEach(function (a, i) { if (a instanceof Ref) a.value = answer.byref[i]; });
      answer.events.forEach(function (record) { raise(name, record); });
      if (answer.error) throw failure(answer.error);
      return answer.value;
    }
    function call(member, args) { return finish(post(id + "/call", request(member, args)), args); }
    function later(member, args) {
      return post(id + "/call", request(member, args), true).then(function (answer) {
        return finish(answer, args);
      });
    }
    function bound(run, member) {
      return function () { return run(member, Array.prototype.slice.call(arguments)); };
    }

    var label = document.createElement("span");
    label.id = name;
    label.textContent = "TidewellControl V1.1";
    label.hidden = element.hidden;
    label.addEventListener("click", function () { raise(name, { event: "Click", args: [] }); });
    label.addEventListener("dblclick", function () { raise(name, { event: "DblClick", args: [] }); });
    element.replaceWith(label);

    // Not thenable itself, so that a promise never takes it for one.
    var async = new Proxy({}, {
      get: function (own, member) {
        return typeof member === "string" && member !== "then" ? bound(later, member) : undefined;
      }
    });
    window[name] = new Proxy({ label: label.textContent, async: async }, {
      get: function (own, member) {
        if (typeof member !== "string" || member in own) return own[member];
        if (PROPERTIES[member]) return call(member, []);
        return bound(call, member);
      }
    });
  }

  function install() {
    document.querySelectorAll("object").forEach(function (element) {
      if ((element.getAttribute("classid") || "").toLowerCase() === CLASSID && element.id)
        attach(element);
    });
  }
  if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", install);
  else
    install();
})();
)js";

}  // namespace Brenmoor::ZORRuntime
