#pragma once
// What support must never receive: the service key, pairing codes, device tokens, passwords and
// any other credential. Each is replaced with "[已隐藏]" wherever it is found: by the name of the
// setting that holds it, by the form it is written in (a key offered to the live log, a bearer
// token, the password of an address), and, once known, by its value anywhere in a text.

#include <string>
#include <string_view>
#include <vector>

#include "framework/call.h"

namespace about {

inline constexpr std::string_view kHidden = "[已隐藏]";

// Whether a setting of this name holds a credential, its case, "_" and "-" aside: a name that
// contains token, password, passwd, secret, passphrase, credential, cookie, authorization or a
// pairing code ("pairCode"), that ends in key or auth ("serviceKey", "proxyAuth"), or is "code".
bool is_secret_name(std::string_view name);

class Redactor {
 public:
  // A value to hide wherever it appears. Values under 4 characters are too short to tell apart
  // from ordinary text: they are hidden where their setting's name or their form shows them.
  void add_secret(std::string_view value);

  // The JSON value with every value under a secret name hidden whole (and remembered as a
  // secret), and every string then passed through text().
  fw::Json json(const fw::Json& value);

  std::string text(std::string_view in) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace about
