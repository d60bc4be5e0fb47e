/*
 * Checks the content type that content_type_for() picks for a path, by table.
 */
#include "framework/linux/documents.h"

#include <gtest/gtest.h>

namespace {

TEST(DocumentsTest, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The last extension decides: "/archive.js.gz" counts as .gz, not .js, and gets the general
  // binary type, as does a path without an extension.
  for (Case c : std::initializer_list<Case>{
           {"/index.html", "text/html; charset=utf-8"},
           {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
           {"/assets/index-3f2a.css", "text/css; charset=utf-8"},
           {"/icons/logo.svg", "image/svg+xml"},
           {"/assets/font.woff2", "font/woff2"},
           {"/noextension", "application/octet-stream"},
           {"/archive.js.gz", "application/octet-stream"},
       })
    EXPECT_STREQ(fw::linux_gtk::content_type_for(c.path), c.type) << c.path;
}

}  // namespace
