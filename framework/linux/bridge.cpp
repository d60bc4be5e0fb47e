// The page's side of a call arrives as a script message with a reply; the answer goes back on the
// main thread, exactly once.
#include <jsc/jsc.h>

#include "framework/linux/runtime.h"

namespace fw::linux_gtk {
namespace {

struct PendingAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Answer answer;
};

gboolean deliver_on_main(gpointer data) {
  auto* p = static_cast<PendingAnswer*>(data);
  if (p->answer.ok) {
    std::string json = p->answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(p->context, json.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p->reply, p->answer.error.c_str());
  }
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
  return G_SOURCE_REMOVE;
}

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return Reply([reply, context](Answer answer) {
    auto* pending = new PendingAnswer{reply, context, std::move(answer)};
    g_main_context_invoke(nullptr, deliver_on_main, pending);
  });
}

// "bwc://localhost", "http://127.0.0.1:5173": scheme, host and port of the page.
std::string origin_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return "null";
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://" +
                       (g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
  if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return origin;
}

// The message is a JSON text: {"cmd": name, "args": {...}}.
bool parse_message(JSCValue* value, std::string& name, Json& args, std::string& error) {
  if (!jsc_value_is_string(value)) {
    error = "invalid bridge message: expected a JSON text";
    return false;
  }
  char* text = jsc_value_to_string(value);
  Json message = Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    error = "invalid bridge message: expected an object with a string `cmd`";
    return false;
  }
  name = message["cmd"].get<std::string>();
  args = message.value("args", Json::object());
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    error = "invalid bridge message: `args` must be an object";
    return false;
  }
  return true;
}

// The bridge answers the top frame of the window alone. Its message handler lives in a script world
// of its own, and the one script of that world runs in the top frame only: no frame inside the
// page (a sandboxed one with an opaque origin among them) has a handler to post to. The page's
// scripts reach it by the usual window.webkit.messageHandlers.bwc.postMessage(text), which the
// second script defines in the top frame, over a private channel: a MessageChannel whose far end
// the two scripts hand over at document start, before any of the page's scripts or frames exist.
// Calls and answers travel on that channel alone, never as events on the document, so a frame
// inside the page can neither post a call to the relay nor overhear an answer.
constexpr const char* kBridgeWorld = "bwc-bridge";

// Takes the first channel offered (the page's script offers it once, cancelling the event shows it
// was taken) and stops listening; says it is there for the case where the page's script ran first.
constexpr const char* kRelayScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.bwc;
  const serve = (port) => {
    port.onmessage = (event) => {
      const call = event.data;
      if (!call || typeof call !== 'object') return;
      const answer = (reply) => port.postMessage({ id: call.id, ...reply });
      handler.postMessage(call.message).then(
        (value) => answer({ value: value === undefined ? null : value }),
        (error) => answer({ error: String(error && error.message !== undefined ? error.message : error) }),
      );
    };
  };
  const take = (event) => {
    const port = event.ports && event.ports[0];
    if (!port) return;
    event.preventDefault();
    document.removeEventListener('bwc-bridge-channel', take);
    serve(port);
  };
  document.addEventListener('bwc-bridge-channel', take);
  document.dispatchEvent(new Event('bwc-bridge-relay'));
})();)JS";

constexpr const char* kPageEntryScript = R"JS((() => {
  const pending = new Map();
  let nextId = 0;
  const channel = new MessageChannel();
  channel.port1.onmessage = (event) => {
    const reply = event.data;
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if ('error' in reply) call.reject(new Error(reply.error));
    else call.resolve(reply.value);
  };
  // Offered once: at once if the relay listens already, else when it says it is there.
  const offer = () =>
    !document.dispatchEvent(new MessageEvent('bwc-bridge-channel', { cancelable: true, ports: [channel.port2] }));
  if (!offer()) {
    const onRelay = () => {
      document.removeEventListener('bwc-bridge-relay', onRelay);
      offer();
    };
    document.addEventListener('bwc-bridge-relay', onRelay);
  }
  const postMessage = (message) =>
    new Promise((resolve, reject) => {
      const id = ++nextId;
      pending.set(id, { resolve, reject });
      channel.port1.postMessage({ id, message });
    });
  const bwc = Object.freeze({ postMessage });
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: Object.freeze({ bwc }) }) });
})();)JS";

void add_top_frame_script(WebKitUserContentManager* manager, const char* source,
                          const char* world) {
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
            : webkit_user_script_new(source, frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

struct BridgeData {
  Runtime* rt;
  std::string label;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* data = static_cast<BridgeData*>(user_data);
  Reply answer = make_reply(reply, jsc_value_get_context(value));
  std::string name, error;
  Json args;
  if (!parse_message(value, name, args, error)) {
    answer.fail(error);
    return TRUE;
  }
  const WindowEntry* entry = find_window(data->label);
  std::string origin = entry ? origin_of(entry->view) : "null";
  Call call{std::move(name), std::move(args), data->label, std::move(origin), answer};
  dispatch_call(*data->rt->app, data->rt->handlers.command, call);
  return TRUE;
}

}  // namespace

void connect_bridge(Runtime& rt, WebKitUserContentManager* manager, const std::string& label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bwc",
                                                                         kBridgeWorld);
  add_top_frame_script(manager, kRelayScript, kBridgeWorld);
  add_top_frame_script(manager, kPageEntryScript, nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::bwc", G_CALLBACK(on_message),
      new BridgeData{&rt, label}, [](gpointer d, GClosure*) { delete static_cast<BridgeData*>(d); },
      GConnectFlags(0));
}

}  // namespace fw::linux_gtk
