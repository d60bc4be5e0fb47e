// Libraries opened while the program runs.

#include "framework/shared_library.h"

#include <gtest/gtest.h>

namespace {

// Needs zlib's runtime library on the machine. An unknown symbol gives null, not an error.
TEST(SharedLibrary, OpensALibraryByItsSonameAndFindsItsSymbols) {
  auto library = fw::shared_library::open("libz.so.1");
  ASSERT_TRUE(library.ok()) << library.error();
  EXPECT_NE(fw::shared_library::symbol(library.value(), "zlibVersion"), nullptr);
  EXPECT_EQ(fw::shared_library::symbol(library.value(), "no_such_call_anywhere"), nullptr);
}

// The error must carry both the name asked for and the loader's own words, so that a user can see
// which library is missing.
TEST(SharedLibrary, AMissingLibraryFailsWithTheSystemsReason) {
  auto library = fw::shared_library::open("libbwc-missing-library.so.1");
  ASSERT_FALSE(library.ok());
  EXPECT_NE(library.error().find("libbwc-missing-library.so.1"), std::string::npos)
      << library.error();
  EXPECT_NE(library.error().find("No such file"), std::string::npos) << library.error();
}

}  // namespace
