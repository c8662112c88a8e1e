/*
 * Builds the script through which a page calls the program and hears its events, by filling a
 * window label and a key into a JavaScript template. In the page, invoke and invokeJson each make
 * one JSON message, send picks the wire or the script message port, and post turns the answer into
 * a value or a rejection with a string. Events come the other way, from __HALVORE_DELIVER__ to the
 * functions given to subscribe.
 */
#include "shell/bridge_script.hpp"

#include "lib/json.hpp"

namespace halvore::shell {

namespace {
// The early return keeps a second run in the same page from setting up the bridge again. invoke
// sends args as a string holding JSON, "{\"a\":1}", while invokeJson puts the object {"a":1}
// itself in place and sends no bytes member, so the receiver must take both forms. The wire is
// looked up for each message, and a falsy result from it falls back to the port; without the port
// both calls are rejected at once. Delivery walks a copy of sinks, so a function that unsubscribes
// during an event does not make the next one miss it.
constexpr const char* BRIDGE = R"js((function () {
  if (window.__HALVORE__) return;
  var label = __LABEL__;
  var key = __KEY__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.halvore;
  var sinks = [];
  // The arguments as JSON text. A value JSON cannot carry (a function, a
  // symbol, a bigint, a cycle) refuses the call here: the message could not
  // say what the page meant, and WebKit may never answer a message it cannot
  // copy. The top-level member being written names the argument.
  function argsText(name, args) {
    var member = '';
    function replacer(k, v) {
      if (this === args) member = k;
      var kind = typeof v;
      if (kind === 'function' || kind === 'symbol' || kind === 'bigint') throw new TypeError('a ' + kind + ' cannot be sent');
      return v;
    }
    try {
      return { text: JSON.stringify(args, replacer) };
    } catch (e) {
      var cause = e && e.message ? e.message : String(e);
      return { error: 'invalid args `' + (member || 'args') + '` for command `' + name + '`: ' + cause };
    }
  }
  // A message travels as its JSON text: over the page extension's wire when
  // the web process has it (window.__HALVORE_WIRE__, a fraction of the cost
  // of a script message), as a script message otherwise. The answer comes as
  // the envelope's JSON text.
  function send(text) {
    var wire = window.__HALVORE_WIRE__;
    if (typeof wire === 'function') {
      var sent;
      var answer = new Promise(function (resolve) {
        sent = wire(text, resolve);
      });
      if (sent) return answer;
    }
    return port.postMessage(text);
  }
  function post(text) {
    return send(text).then(function (text) {
      var reply;
      try {
        reply = JSON.parse(text);
      } catch (e) {
        throw 'IPC answer could not be read';
      }
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === 'string' ? reply.error : 'IPC failure';
    }, function (error) {
      throw String(error && error.message ? error.message : error);
    });
  }
  function invoke(cmd, args) {
    if (!port) return Promise.reject('IPC is not available');
    var name = String(cmd);
    var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    var payload = argsText(name, bytes || args === undefined ? {} : args);
    if (payload.error) return Promise.reject(payload.error);
    return post(JSON.stringify({ key: key, cmd: name, args: payload.text, bytes: bytes }));
  }
  // A call whose argument object the page has already written as JSON text
  // (megabytes of stored vectors, say): the whole message is sent as one
  // text with the arguments in place, so nothing walks or copies them value
  // by value on either side. A text that is not JSON gets the command's
  // argument error.
  function invokeJson(cmd, argsJson) {
    if (!port) return Promise.reject('IPC is not available');
    var head = '{"key":' + JSON.stringify(key) + ',"cmd":' + JSON.stringify(String(cmd)) + ',"args":';
    return post(head + String(argsJson) + '}');
  }
  function subscribe(fn) {
    sinks.push(fn);
    return function () {
      var i = sinks.indexOf(fn);
      if (i >= 0) sinks.splice(i, 1);
    };
  }
  Object.defineProperty(window, '__HALVORE_DELIVER__', {
    value: function (event, payload) {
      sinks.slice().forEach(function (fn) {
        try { fn(event, payload); } catch (e) { console.error(e); }
      });
    }
  });
  Object.defineProperty(window, '__HALVORE__', {
    value: Object.freeze({ label: label, invoke: invoke, invokeJson: invokeJson, subscribe: subscribe })
  });
})();
)js";

// Fills the first match and leaves the text unchanged when there is none, so a token must stand
// exactly once in BRIDGE.
void replace(std::string& text, const std::string& token, const std::string& value) {
  auto pos = text.find(token);
  if (pos != std::string::npos) text.replace(pos, token.size(), value);
}
}  // namespace

std::string bridge_script(const std::string& label, const std::string& key) {
  std::string script = BRIDGE;
  // dump writes a quoted and escaped string that JavaScript reads as a literal: the label main
  // gives var label = "main"; and a quote inside a label does not end it early.
  replace(script, "__LABEL__", json::dump(json::Value(label)));
  replace(script, "__KEY__", json::dump(json::Value(key)));
  return script;
}

}  // namespace halvore::shell
