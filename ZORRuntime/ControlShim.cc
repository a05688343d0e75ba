#include "ZORRuntime/ControlShim.h"

namespace Brenmoor::ZORRuntime {

// Each <object> with the control's class id becomes, under its id, a proxy whose
// members are synchronous calls to the host (pages expect their answers at once), with
// Ref(value) for a by-reference argument, the control's errors thrown and its events
// given to the page's <id>_<Event> functions: those of a call after its reply, the
// others from the instance's stream. Leaving the page releases the instance.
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

  function post(path, body) {
    var xhr = new XMLHttpRequest();
    xhr.open("POST", ROOT + path, false);
    xhr.setRequestHeader("X-Control-Call", "1");
    xhr.setRequestHeader("Content-Type", "application/json");
    xhr.send(JSON.stringify(body || {}));
    var answer;
    try {
      answer = JSON.parse(xhr.responseText);
    } catch (e) {
      throw new Error("the host did not answer the control's call (" + xhr.status + ")");
    }
    if (xhr.status !== 200) throw failure(answer.error);
    return answer;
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

    function call(member, args) {
      var answer = post(id + "/call", {
        member: member,
        args: args.map(function (a) { return a instanceof Ref ? { ref: a.value } : a; })
      });
      args.forEach(function (a, i) { if (a instanceof Ref) a.value = answer.byref[i]; });
      answer.events.forEach(function (record) { raise(name, record); });
      if (answer.error) throw failure(answer.error);
      return answer.value;
    }

    var label = document.createElement("span");
    label.id = name;
    label.textContent = "TidewellControl V1.1";
    label.addEventListener("click", function () { raise(name, { event: "Click", args: [] }); });
    label.addEventListener("dblclick", function () { raise(name, { event: "DblClick", args: [] }); });
    element.replaceWith(label);

    window[name] = new Proxy({ label: label.textContent }, {
      get: function (own, member) {
        if (typeof member !== "string" || member in own) return own[member];
        if (PROPERTIES[member]) return call(member, []);
        return function () { return call(member, Array.prototype.slice.call(arguments)); };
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
