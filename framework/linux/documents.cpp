/*
 * Answers each request on the registered scheme from one callback, which decodes the path, refuses
 * foreign hosts and parent-folder paths, and then either passes the request to the bridge or looks
 * the path up among the compiled-in resources. Every answer built here, found or not, leaves
 * through the same finishing function, so status and headers are set in one place. Registration
 * must come before the first page load on that context, and it hands the callback the resource
 * prefix it needs.
 */
#include "framework/linux/documents.h"

#include <gio/gio.h>

#include <array>
#include <string_view>
#include <utility>

#include "framework/linux/runtime.h"

extern "C" void bwc_ui_register_resource(void);

namespace fw::linux_gtk {
namespace {

struct SchemeData {
  std::string prefix;
};

void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kText = "Not Found";
  // The bytes are not copied, which is why the text has static storage.
  GBytes* body = g_bytes_new_static(kText.data(), kText.size());
  finish_with(request, body, {404, "Not Found", "text/plain; charset=utf-8", ""});
  g_bytes_unref(body);
}

std::string document_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Decoding comes before the caller's check for parent folders, so "/%2e%2e/x" is seen there as
  // "/../x". A malformed escape gives null, which ends up as the index page like an empty path.
  char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  if (path.empty() || path == "/") path = "/index.html";
  return path;
}

bool is_local_host(WebKitURISchemeRequest* request) {
  // A URI that does not parse, or one without a host, counts as not local.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool local = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  if (uri) g_uri_unref(uri);
  return local;
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  std::string path = document_path(request);
  // These checks stand before the bridge comparison so that a bridge call under another host also
  // gets a 404. The search also refuses names that merely begin with two dots, such as "/..a".
  if (!is_local_host(request) || path.find("/..") != std::string::npos) {
    finish_not_found(request);
    return;
  }
  if (path == kBridgePath) {
    answer_bridge_call(request);
    return;
  }
  // With prefix "/ui", for example, "/app.js" is looked up as "/ui/app.js". A hit returns a
  // reference that is released below.
  GBytes* body =
      g_resources_lookup_data((data->prefix + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!body) {
    finish_not_found(request);
    return;
  }
  finish_with(request, body, {200, "OK", content_type_for(path), ""});
  g_bytes_unref(body);
}

}  // namespace

// The caller keeps its own reference to the body and must release it; the stream holds another for
// as long as it reads.
void finish_with(WebKitURISchemeRequest* request, GBytes* body, const SchemeAnswer& answer) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, answer.status, answer.reason);
  webkit_uri_scheme_response_set_content_type(response, answer.type);
  // fetch() sees only headers, not the content type set above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.type);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // Without this header a page of another origin cannot read the answer through fetch().
  if (!answer.allow_origin.empty())
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                answer.allow_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

const char* content_type_for(const std::string& path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 14> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
  }};
  std::string_view p(path);
  // Matching is by suffix and case-sensitive: "app.js.map" gives JSON, while "A.PNG" falls through
  // to the generic type. No listed extension is a suffix of another, so the order is free.
  for (auto [ext, type] : kTypes)
    if (p.size() >= ext.size() && p.substr(p.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

void register_documents(WebKitWebContext* context, const std::string& scheme,
                        const std::string& resource_prefix) {
  // The resources belong to the whole process, so further contexts skip this step.
  static bool registered = false;
  if (!registered) {
    bwc_ui_register_resource();
    registered = true;
  }
  auto* data = new SchemeData{resource_prefix};  // lives as long as the context
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace fw::linux_gtk
