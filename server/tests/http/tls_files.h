// A certificate for 127.0.0.1 made at test time (valid from a day ago, so the tests
// pass on any day), its key, and files that must be refused.
#pragma once

#include <filesystem>

namespace tolva::server::http::testing {

struct TlsFiles {
  std::filesystem::path certificate;    // PEM, self-signed: the client trusts it directly
  std::filesystem::path key;            // PEM, unencrypted
  std::filesystem::path other_key;      // a valid key of no certificate here
  std::filesystem::path encrypted_key;  // the right key under a passphrase
  std::filesystem::path not_pem;
};

// Writes the files into `folder` (which must exist).
TlsFiles make_tls_files(const std::filesystem::path& folder);

}  // namespace tolva::server::http::testing
