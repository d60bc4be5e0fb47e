#pragma once
// Serves the interface documents compressed into the executable under bwc://localhost/, and hands
// the page's calls on the same scheme to the bridge.

#include <webkit2/webkit2.h>

#include <string>

namespace fw::linux_gtk {

// Registers the embedded documents and the scheme on `context`.
void register_documents(WebKitWebContext* context, const std::string& scheme,
                        const std::string& resource_prefix);

struct SchemeAnswer {
  int status;
  const char* reason;
  const char* type;
  std::string allow_origin;  // another origin that may read the answer, or empty
};

// Finishes a request on the scheme with `body`.
void finish_with(WebKitURISchemeRequest* request, GBytes* body, const SchemeAnswer& answer);

// The content type of a document, by its file name's extension.
const char* content_type_for(const std::string& path);

}  // namespace fw::linux_gtk
