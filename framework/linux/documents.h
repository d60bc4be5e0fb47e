#pragma once
// Serves the interface documents compressed into the executable under bwc://localhost/.

#include <webkit2/webkit2.h>

#include <string>

namespace fw::linux_gtk {

// Registers the embedded documents and the scheme on `context`.
void register_documents(WebKitWebContext* context, const std::string& scheme,
                        const std::string& resource_prefix);

// The content type of a document, by its file name's extension.
const char* content_type_for(const std::string& path);

}  // namespace fw::linux_gtk
