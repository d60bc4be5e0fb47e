/*
 * Decodes minisign keys and signatures and checks a downloaded file against them. Both kinds of
 * text are wrapped in base64 twice: once around the whole text, and again around the binary record
 * on its second line. verify_file compares the key ids, then checks the file's signature, and last
 * the global signature that covers the trusted comment. File content is read through the
 * descriptor in chunks, either hashed on the way or collected in memory, depending on the
 * signature's algorithm.
 */
#include "services/updater/minisign.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "services/updater/libraries.h"

namespace updater {
namespace {

// A legacy signature covers the file itself rather than a hash, so the content must be in memory
// in one piece; this bounds it to 1 GiB.
constexpr std::size_t kMaxLegacyFileSize = std::size_t{1} << 30;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it must match the signed comment byte for
// byte, or the global signature fails.
constexpr std::string_view kTrusted = "trusted comment: ";

std::optional<std::vector<unsigned char>> from_base64(const SodiumCalls& sodium,
                                                      std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  // Room for the largest possible result, rounded up: 56 characters give 56 / 4 * 3 + 3 = 45
  // bytes, of which a public key record fills 42. The real length is set after decoding.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium can stop at a foreign character and still report success.
  // Comparing `end` with the end of the text is what rejects trailing garbage.
  if (sodium.base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines are views into `text`, so the decoded buffer must outlive them. "a\r\nb\n" gives "a"
// and "b": a final newline adds no empty line, while an empty line in the middle is kept and holds
// its position.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Reads the file behind `fd` from its start in chunks.
template <class Consume>
std::optional<std::string> read_whole(int fd, Consume consume) {
  // The descriptor's offset is shared by all its users and stands at the end after a download or
  // an earlier check, so without this the file would appear empty.
  if (lseek(fd, 0, SEEK_SET) != 0)
    return "Could not read the downloaded update: " + os_error(errno);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0) return std::nullopt;
    if (n < 0) {
      // A signal interrupted the read before it delivered anything; the same read is simply
      // repeated.
      if (errno == EINTR) continue;
      return "Could not read the downloaded update: " + os_error(errno);
    }
    // An error from the consumer ends the reading at once and becomes the result; an empty
    // optional means the whole file was consumed.
    if (auto error = consume(buffer.data(), static_cast<std::size_t>(n))) return error;
  }
}

Result<std::array<unsigned char, 64>> prehash(const SodiumCalls& sodium, int fd) {
  crypto_generichash_state state;
  // No key and a 64-byte output: this must be the plain BLAKE2b-512 that the signer used, or no
  // prehashed signature would match.
  sodium.generichash_init(&state, nullptr, 0, 64);
  auto error = read_whole(fd, [&](const unsigned char* data, std::size_t n) {
    sodium.generichash_update(&state, data, n);
    return std::optional<std::string>();
  });
  if (error) return Failure{*error};
  std::array<unsigned char, 64> hash;
  sodium.generichash_final(&state, hash.data(), hash.size());
  return hash;
}

Result<std::vector<unsigned char>> whole_file(int fd) {
  std::vector<unsigned char> content;
  auto error = read_whole(fd, [&](const unsigned char* data, std::size_t n) {
    // Checked before the chunk is added, so memory never grows past the limit; a file of exactly 1
    // GiB still passes.
    if (content.size() + n > kMaxLegacyFileSize)
      return std::optional<std::string>("The update is too large to verify.");
    content.insert(content.end(), data, data + n);
    return std::optional<std::string>();
  });
  if (error) return Failure{*error};
  return content;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view encoded) {
  auto loaded = sodium_calls();
  if (!loaded.ok()) return Failure{loaded.error()};
  const SodiumCalls& sodium = *loaded.value();
  const Failure invalid{"The configured update public key is not a valid minisign public key."};
  auto text = from_base64(sodium, encoded);
  if (!text) return invalid;
  auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return invalid;
  auto record = from_base64(sodium, lines[1]);
  // The record is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The size test comes
  // first so that the indexing and the copies below stay in bounds.
  if (!record || record->size() != 42 || (*record)[0] != 'E' || (*record)[1] != 'd') return invalid;
  PublicKey key;
  std::memcpy(key.key_id.data(), record->data() + 2, 8);
  std::memcpy(key.key.data(), record->data() + 10, 32);
  return key;
}

Result<Signature> decode_signature(std::string_view encoded) {
  auto loaded = sodium_calls();
  if (!loaded.ok()) return Failure{loaded.error()};
  const SodiumCalls& sodium = *loaded.value();
  const Failure invalid{"The update signature is not a valid minisign signature."};
  auto text = from_base64(sodium, encoded);
  if (!text) return invalid;
  auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  // Four lines are needed: untrusted comment, signature record, trusted comment, global signature.
  // The count is tested before any line is indexed.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return invalid;
  auto record = from_base64(sodium, lines[1]);
  auto global = from_base64(sodium, lines[3]);
  // The record is 2 + 8 + 64 = 74 bytes; the global signature is a bare 64 bytes, without
  // algorithm or key id.
  if (!record || record->size() != 74 || !global || global->size() != 64) return invalid;
  Signature s;
  if ((*record)[0] == 'E' && (*record)[1] == 'D')
    s.prehashed = true;
  else if ((*record)[0] == 'E' && (*record)[1] == 'd')
    s.prehashed = false;
  else
    return Failure{"The update signature uses an unsupported algorithm."};
  std::memcpy(s.key_id.data(), record->data() + 2, 8);
  std::memcpy(s.signature.data(), record->data() + 10, 64);
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

// The last byte is printed first: the bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // minisign prints the id as a little-endian 64-bit number.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 15];
  }
  return text;
}

Result<std::string> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  auto loaded = sodium_calls();
  if (!loaded.ok()) return Failure{loaded.error()};
  const SodiumCalls& sodium = *loaded.value();
  // The id only selects the key and proves nothing itself; comparing it first gives a clearer
  // message than a failed signature would.
  if (signature.key_id != key.key_id)
    return Failure{"The update was signed with another key (key id " +
                   key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")."};

  int verified;
  if (signature.prehashed) {
    auto hash = prehash(sodium, fd);
    if (!hash.ok()) return Failure{hash.error()};
    verified = sodium.sign_verify_detached(signature.signature.data(), hash.value().data(),
                                           hash.value().size(), key.key.data());
  } else {
    auto content = whole_file(fd);
    if (!content.ok()) return Failure{content.error()};
    verified = sodium.sign_verify_detached(signature.signature.data(), content.value().data(),
                                           content.value().size(), key.key.data());
  }
  if (verified != 0) return Failure{"The update signature does not match the downloaded file."};

  // The global signature covers the 64 signature bytes followed directly by the comment, which
  // ties the comment to this very file. Only after this check may the comment be relied on, so it
  // is answered last.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (sodium.sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return Failure{"The trusted comment of the update signature is not signed by the update key."};
  return signature.trusted_comment;
}

}  // namespace updater
