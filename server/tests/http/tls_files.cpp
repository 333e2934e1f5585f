#include "tls_files.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tolva::server::http::testing {
namespace {

// One deleter serves each OpenSSL type and the file. unique_ptr doesn't call it for null, so
// fclose never gets a null pointer.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Making the test certificate failed at ") + what + ".");
}

std::unique_ptr<EVP_PKEY, Free> new_key() {
  std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "the key");
  return key;
}

std::unique_ptr<std::FILE, Free> open_for_writing(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, Free> file(std::fopen(path.c_str(), "wb"));
  check(file != nullptr, "opening a file");
  return file;
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key, const char* passphrase = nullptr) {
  auto file = open_for_writing(path);
  // A null cipher writes the key in the clear. With no callback, OpenSSL takes the last argument
  // as the passphrase string.
  const EVP_CIPHER* cipher = passphrase ? EVP_aes_256_cbc() : nullptr;
  check(PEM_write_PrivateKey(file.get(), key, cipher, nullptr, 0, nullptr, const_cast<char*>(passphrase)) == 1,
        "writing a key");
}

}  // namespace

TlsFiles make_tls_files(const std::filesystem::path& folder) {
  TlsFiles files{folder / "server.crt", folder / "server.key", folder / "other.key", folder / "encrypted.key",
                 folder / "not-pem.key"};
  auto key = new_key();
  std::unique_ptr<X509, Free> certificate(X509_new());
  check(certificate != nullptr, "the certificate");
  X509* cert = certificate.get();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  check(X509_set_version(cert, 2) == 1, "the version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  // Offsets are in seconds from now: 30 * 86400 = 2592000, thirty days ahead.
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 86400);
  check(X509_set_pubkey(cert, key.get()) == 1, "the public key");
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  check(X509_set_issuer_name(cert, name) == 1, "the issuer");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> alt_name(
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"));
  check(alt_name && X509_add_ext(cert, alt_name.get(), -1) == 1, "the subject alternative name");
  // Signed after every field and extension is set, since the signature covers them all. The call
  // returns the signature's length, hence the test for more than zero.
  check(X509_sign(cert, key.get(), EVP_sha256()) > 0, "signing");
  {
    // The block closes the file, and so flushes it, before the function goes on.
    auto file = open_for_writing(files.certificate);
    check(PEM_write_X509(file.get(), cert) == 1, "writing the certificate");
  }
  write_key(files.key, key.get());
  write_key(files.encrypted_key, key.get(), "a passphrase");
  write_key(files.other_key, new_key().get());
  std::ofstream(files.not_pem) << "this is not a key\n";
  return files;
}

}  // namespace tolva::server::http::testing
