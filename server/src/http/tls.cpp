#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cstring>
#include <fstream>

namespace tolva::server::http {
namespace {

// Asio hands OpenSSL's error code over in the ssl category.
unsigned long openssl_code(const boost::system::error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() ? static_cast<unsigned long>(ec.value()) : 0;
}

// OpenSSL's reason for a failure, e.g. "no start line".
std::string openssl_reason(const boost::system::error_code& ec) {
  const char* reason = openssl_code(ec) ? ERR_reason_error_string(openssl_code(ec)) : nullptr;
  return reason ? reason : ec.message();
}

Result<void> readable(const std::string& key, const std::string& file) {
  if (!std::ifstream(file).good()) return fail(key + ": the file " + file + " can't be read.");
  return {};
}

// Only HTTP/1.1 is spoken; a client offering h2 as well is told so.
int select_http1(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                 unsigned int offered_length, void*) {
  static const unsigned char http1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, http1, sizeof http1, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<std::shared_ptr<asio::ssl::context>> make_tls_context(const std::string& cert_file,
                                                             const std::string& key_file) {
  if (auto ok = readable("tls_cert_file", cert_file); !ok) return fail(ok.error());
  if (auto ok = readable("tls_key_file", key_file); !ok) return fail(ok.error());
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // A client that closes without close_notify has simply left (the HTTP framing
  // says whether a message was whole).
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                  SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_alpn_select_cb(native, select_http1, nullptr);
  // An encrypted key must fail here, not wait for a passphrase on the terminal.
  context->set_password_callback([](std::size_t, asio::ssl::context::password_purpose) { return std::string(); });

  boost::system::error_code ec;
  ERR_clear_error();
  context->use_certificate_chain_file(cert_file, ec);
  if (ec) {
    ERR_clear_error();
    return fail("tls_cert_file: " + cert_file + " is not a usable PEM certificate chain (" + openssl_reason(ec) + ").");
  }
  context->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  // OpenSSL compares the key with the certificate as it loads it.
  const bool mismatch =
      ec ? ERR_GET_REASON(openssl_code(ec)) == X509_R_KEY_VALUES_MISMATCH : SSL_CTX_check_private_key(native) != 1;
  ERR_clear_error();
  if (mismatch) {
    return fail("tls_key_file: " + key_file + " is not the key of the certificate in " + cert_file + ".");
  }
  if (ec) {
    return fail("tls_key_file: " + key_file + " is not a usable PEM private key, or it is encrypted (" +
                openssl_reason(ec) + ").");
  }
  return context;
}

}  // namespace tolva::server::http
