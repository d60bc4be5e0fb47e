#pragma once
// Verification of minisign signatures with libsodium: the key id, the signature of the file
// (prehashed "ED" or legacy "Ed"), and the global signature that protects the trusted comment.

#include <array>
#include <string>
#include <string_view>

#include "services/updater/status.h"

namespace updater {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id;
  std::array<unsigned char, 32> key;
};

struct Signature {
  bool prehashed;  // "ED": Ed25519 over the BLAKE2b-512 hash of the file; "Ed": over the file
  KeyId key_id;
  std::array<unsigned char, 64> signature;
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature;  // over `signature` + `trusted_comment`
};

// The key as configured: base64 of the text of a minisign public key file.
Result<PublicKey> decode_public_key(std::string_view encoded);

// A signature as the manifest carries it: base64 of the text of a minisign signature file.
Result<Signature> decode_signature(std::string_view encoded);

// The key id as minisign prints it (16 hex digits).
std::string key_id_text(const KeyId& id);

// Verifies the whole file behind `fd`, read from its start. Answers the trusted comment.
Result<std::string> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace updater
