// HTTPS served by the server itself: the certificate chain and key, checked at start.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "http/types.h"

namespace tolva::server::http {

// TLS 1.2 and later, HTTP/1.1 by ALPN. Errors are sentences naming the setting.
Result<std::shared_ptr<asio::ssl::context>> make_tls_context(const std::string& cert_file, const std::string& key_file);

}  // namespace tolva::server::http
