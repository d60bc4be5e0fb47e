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
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bwc", nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::bwc", G_CALLBACK(on_message),
      new BridgeData{&rt, label}, [](gpointer d, GClosure*) { delete static_cast<BridgeData*>(d); },
      GConnectFlags(0));
}

}  // namespace fw::linux_gtk
