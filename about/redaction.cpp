#include "about/redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

namespace about {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The forms a credential is written in, each with the part to keep before it ($1) and after the
// hidden part ($3, when the form has one).
struct Form {
  std::regex pattern;
  std::string replacement;
};

const std::vector<Form>& forms() {
  using std::regex_constants::ECMAScript;
  using std::regex_constants::icase;
  const std::string hidden(kHidden);
  static const std::vector<Form> list{
      // The key offered to the live log as a subprotocol.
      {std::regex(R"((bwc\.key\.)[^\s,"']+)", ECMAScript | icase), "$1" + hidden},
      // An HTTP credential.
      {std::regex(R"(((?:bearer|basic)\s+)[A-Za-z0-9._~+/=-]+)", ECMAScript | icase),
       "$1" + hidden},
      // The password in an address: scheme://user:password@host.
      {std::regex(R"(([a-z][a-z0-9+.-]*://[^\s/:@]*:)[^\s/@]+(@))", ECMAScript | icase),
       "$1" + hidden + "$2"},
      // A named credential: token=…, "password": "…", pairing code: …
      {std::regex(
           R"(((?:[a-z_]*(?:token|password|passwd|secret|passphrase|credential|service[ _-]?key)|pair(?:ing)?[ _-]?code)["']?\s*[:=]\s*["']?)[^\s"',;&}]+)",
           ECMAScript | icase),
       "$1" + hidden},
  };
  return list;
}

void replace_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + kHidden.size())) {
    text.replace(at, what.size(), kHidden);
  }
}

}  // namespace

bool is_secret_name(std::string_view name) {
  std::string n = lower(name);
  std::erase_if(n, [](char c) { return c == '_' || c == '-' || c == ' '; });
  static constexpr std::array kInside{"token",      "password",   "passwd", "secret",
                                      "passphrase", "credential", "cookie", "authorization",
                                      "paircode",   "pairingcode"};
  for (const char* part : kInside)
    if (n.find(part) != std::string::npos) return true;
  return n == "code" || n.ends_with("key") || n.ends_with("auth");
}

void Redactor::add_secret(std::string_view value) {
  if (value.size() < 4) return;
  if (std::find(secrets_.begin(), secrets_.end(), value) != secrets_.end()) return;
  secrets_.emplace_back(value);
  // The longest first: a secret that holds another is hidden whole.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

fw::Json Redactor::json(const fw::Json& value) {
  if (value.is_object()) {
    fw::Json out = fw::Json::object();
    for (const auto& [name, member] : value.items()) {
      if (is_secret_name(name) && !member.is_null() && !member.is_boolean()) {
        if (member.is_string()) add_secret(member.get<std::string>());
        out[name] = kHidden;
      } else {
        out[name] = json(member);
      }
    }
    return out;
  }
  if (value.is_array()) {
    fw::Json out = fw::Json::array();
    for (const fw::Json& member : value) out.push_back(json(member));
    return out;
  }
  if (value.is_string()) return text(value.get<std::string>());
  return value;
}

std::string Redactor::text(std::string_view in) const {
  std::string out(in);
  for (const std::string& secret : secrets_) replace_all(out, secret);
  for (const Form& form : forms()) out = std::regex_replace(out, form.pattern, form.replacement);
  return out;
}

}  // namespace about
