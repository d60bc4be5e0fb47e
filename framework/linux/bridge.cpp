// The page's calls reach the shell as POST requests on the interface's own scheme, answered with a
// JSON body once the work is done. WebKit's script messages would carry the same texts, but their
// values pass through a JavaScript engine started in this process for them: some 6 MB of memory,
// held for as long as the application runs, for two small texts per call.
#include <sys/random.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "framework/linux/documents.h"
#include "framework/linux/runtime.h"

namespace fw::linux_gtk {
namespace {

// Each window's passes: random texts that only the script added to its top frame knows. A frame
// inside the page can post to the scheme as well, but without the pass it is refused. Every load
// of the page gets a new one, so a pass that got out of an earlier page is worth nothing.
struct WindowPasses {
  WebKitUserContentManager* manager;
  std::string address;
  WebKitUserScript* script = nullptr;  // the entry script holding `next`
  std::string current;                 // the committed page's (empty before the first commit)
  std::string next;                    // the next page's, already in the web process's script
};

std::map<std::string, WindowPasses, std::less<>>& passes() {
  static std::map<std::string, WindowPasses, std::less<>> by_label;
  return by_label;
}

std::string new_pass() {
  unsigned char bytes[16];
  ssize_t got;
  do got = getrandom(bytes, sizeof bytes, 0);
  while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes))
    g_error("The bridge found no random bytes for its pass: %s", g_strerror(errno));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string pass;
  for (unsigned char b : bytes) pass += {kHex[b >> 4], kHex[b & 0xf]};
  return pass;
}

// Takes as long for every wrong pass of the right length, however many characters it gets right.
// No pass yet (empty) matches nothing, not even an empty one.
bool same_pass(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) difference |= given[i] ^ expected[i];
  return difference == 0;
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

const WindowEntry* window_showing(WebKitWebView* view) {
  for (const WindowEntry& w : runtime().windows)
    if (w.view == view) return &w;
  return nullptr;
}

// The page's own requests on its scheme carry no Origin; a development server's page names itself,
// and a sandboxed frame says "null".
std::string origin_header(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin ? origin : "";
}

// The body is the pass, a line break, then the message as JSON: a text holding
// {"cmd": name, "args": {...}}.
bool parse_message(std::string_view body, std::string& name, Json& args, std::string& error) {
  Json text = Json::parse(body, nullptr, false);
  if (!text.is_string()) {
    error = "invalid bridge message: expected a JSON text";
    return false;
  }
  Json message = Json::parse(text.get<std::string>(), nullptr, false);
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

struct PendingCall {
  WebKitURISchemeRequest* request;  // held until answered
  std::string label;
  std::string page_origin;
  std::string cross_origin;  // the development server's origin, which must be allowed to read
};

void finish_json(WebKitURISchemeRequest* request, const Json& reply, const std::string& allow) {
  std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish_with(request, body, {200, "OK", "application/json", allow});
  g_bytes_unref(body);
}

void refuse(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kText = "Forbidden";
  GBytes* body = g_bytes_new_static(kText.data(), kText.size());
  finish_with(request, body, {403, "Forbidden", "text/plain; charset=utf-8", ""});
  g_bytes_unref(body);
}

struct PendingAnswer {
  WebKitURISchemeRequest* request;
  std::string allow;
  Answer answer;
};

gboolean deliver_on_main(gpointer data) {
  auto* p = static_cast<PendingAnswer*>(data);
  Json reply = p->answer.ok ? Json{{"value", std::move(p->answer.value)}}
                            : Json{{"error", std::move(p->answer.error)}};
  finish_json(p->request, reply, p->allow);
  g_object_unref(p->request);
  delete p;
  return G_SOURCE_REMOVE;
}

Reply make_reply(WebKitURISchemeRequest* request, const std::string& allow) {
  g_object_ref(request);
  return Reply([request, allow](Answer answer) {
    g_main_context_invoke(nullptr, deliver_on_main,
                          new PendingAnswer{request, allow, std::move(answer)});
  });
}

// The committed page's pass, or the next page's: a page's first calls may arrive before the
// commit of its load is seen here. Both are compared, however the first comparison ends.
bool known_pass(std::string_view label, std::string_view given) {
  auto window = passes().find(label);
  if (window == passes().end()) return false;
  bool current = same_pass(given, window->second.current);
  bool next = same_pass(given, window->second.next);
  return current || next;
}

void dispatch(PendingCall& pending, std::string_view body) {
  auto line_end = body.find('\n');
  if (line_end == std::string_view::npos || !known_pass(pending.label, body.substr(0, line_end))) {
    refuse(pending.request);
    return;
  }
  Reply answer = make_reply(pending.request, pending.cross_origin);
  std::string name, error;
  Json args;
  if (!parse_message(body.substr(line_end + 1), name, args, error)) {
    answer.fail(error);
    return;
  }
  Call call{std::move(name), std::move(args), pending.label, pending.page_origin, answer};
  Runtime& rt = runtime();
  dispatch_call(*rt.app, rt.handlers.command, call);
}

void on_body_read(GObject* sink, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  if (g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), result, &error) < 0) {
    g_warning("A call from the page could not be read: %s", error->message);
    g_error_free(error);
    refuse(pending->request);
  } else {
    auto* memory = G_MEMORY_OUTPUT_STREAM(sink);
    dispatch(*pending, {static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                        g_memory_output_stream_get_data_size(memory)});
  }
  g_object_unref(pending->request);
  g_object_unref(sink);
}

// Added to the top frame alone, before any of the page's scripts, it defines the page's one way to
// the shell: window.webkit.messageHandlers.bwc.postMessage(text), a promise of the answer. The
// pass stays inside it; a frame inside the page gets no such script.
//
// The page may replace or wrap any built-in later, prototypes included, and must still not see
// the pass or the body. So everything used after this moment is taken now, and only in ways that
// look nothing up: functions are called through `call` bound now (no `.call` or `.apply` later),
// objects given to built-ins have no prototype (fetch and defineProperty read inherited members),
// strings are joined with + (no String.prototype), and no array is made (no Array.prototype).
// The engine's own promises are waited for through the `then` taken now, with their own
// `constructor` set to undefined: otherwise `then` asks the promise's constructor, and so the
// page, for its species. The answer is parsed by Response.prototype.json taken now, not by
// JSON.parse, and read as own members only. The pass appears in no function the page can reach
// (Function.prototype.toString shows a function's source).
constexpr const char* kPageEntryScript = R"JS((() => {
  const uncurry = (method) => Function.prototype.call.bind(method);
  const send = window.fetch.bind(window);
  const readJson = uncurry(Response.prototype.json);
  const statusOf = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'status').get);
  const then = uncurry(Promise.prototype.then);
  const { defineProperty, freeze, hasOwn } = Object;
  const stringify = JSON.stringify;
  const NativePromise = Promise;
  const NativeError = Error;
  const address = @ADDRESS@;
  const pass = @PASS@;
  const whenSettled = (promise, onValue, onError) => {
    defineProperty(promise, 'constructor', { __proto__: null, value: undefined });
    then(promise, (value) => {
      try {
        onValue(value);
      } catch (error) {
        onError(error);
      }
    }, onError);
  };
  const answer = (resolve, reject) => (reply) => {
    if (hasOwn(reply, 'error')) reject(new NativeError(reply.error));
    else resolve(reply.value);
  };
  const postMessage = (message) =>
    new NativePromise((resolve, reject) => {
      const text = stringify(message);
      const init = { __proto__: null, method: 'POST', body: pass + '\n' + text, cache: 'no-store' };
      whenSettled(send(address, init), (response) => {
        const status = statusOf(response);
        if (status !== 200) reject(new NativeError('The bridge refused the call: HTTP ' + status));
        else whenSettled(readJson(response), answer(resolve, reject), reject);
      }, reject);
    });
  const bwc = freeze({ postMessage });
  defineProperty(window, 'webkit', { __proto__: null, value: freeze({ messageHandlers: freeze({ bwc }) }) });
})();)JS";

std::string page_entry_script(const std::string& address, const std::string& pass) {
  std::string script = kPageEntryScript;
  auto put = [&script](std::string_view mark, const std::string& value) {
    script.replace(script.find(mark), mark.size(), Json(value).dump());
  };
  put("@ADDRESS@", address);
  put("@PASS@", pass);
  return script;
}

// The web process runs the document-start scripts it holds when a page's document is made; a
// change reaches it in order with the answers to its navigation requests.
void install_entry_script(WindowPasses& window) {
  if (window.script) {
    webkit_user_content_manager_remove_script(window.manager, window.script);
    webkit_user_script_unref(window.script);
  }
  std::string script = page_entry_script(window.address, window.next);
  window.script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.manager, window.script);
}

// A load has committed: its page holds the pass that was next. Its successor gets a new one, and
// the one before is refused from now on.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& window = *static_cast<WindowPasses*>(data);
  window.current = std::exchange(window.next, new_pass());
  install_entry_script(window);
}

}  // namespace

void connect_bridge(Runtime& rt, WebKitWebView* view, const std::string& label) {
  WindowPasses& window = passes()[label];
  window.manager = webkit_web_view_get_user_content_manager(view);
  window.address = rt.app->settings().ui.scheme + "://localhost" + std::string(kBridgePath);
  window.next = new_pass();
  install_entry_script(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
}

void answer_bridge_call(WebKitURISchemeRequest* request) {
  const WindowEntry* window = window_showing(webkit_uri_scheme_request_get_web_view(request));
  std::string page_origin = window ? origin_of(window->view) : "null";
  std::string origin = origin_header(request);
  if (!window || g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0 ||
      (!origin.empty() && origin != page_origin)) {
    refuse(request);
    return;
  }
  auto* pending = new PendingCall{request, window->label, page_origin, origin};
  g_object_ref(request);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) body = g_memory_input_stream_new();
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(sink, body,
                               GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                        G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, on_body_read, pending);
  g_object_unref(body);
}

}  // namespace fw::linux_gtk
