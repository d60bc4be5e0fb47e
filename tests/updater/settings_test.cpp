#include <gtest/gtest.h>

#include "config/settings.h"
#include "services/updater/minisign.h"
#include "services/updater/transfer.h"

namespace updater {
namespace {

// The compiled-in update settings are usable as they stand: a key of the right form, one https
// endpoint on the fixed path, and this build's platform key.
TEST(UpdaterSettings, CompiledInValuesAreUsable) {
  const config::UpdaterSettings& u = config::settings().updater;
  EXPECT_EQ(u.pubkey.size(), 152u);
  EXPECT_TRUE(decode_public_key(u.pubkey).ok());
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_TRUE(is_https_url(u.endpoints[0]));
  EXPECT_TRUE(u.endpoints[0].ends_with("/f/BrindlewoodConsole/lastest/macOS/latest.json"));
  EXPECT_EQ(u.target, "linux-x86_64");
  EXPECT_TRUE(u.require_signed_version);
  EXPECT_FALSE(u.allow_downgrades);
  EXPECT_FALSE(u.allow_insecure_transport);
}

}  // namespace
}  // namespace updater
