// A secret value (API key, password, client secret). It has no formatter and no
// stream operator, so passing one to a log call or a reply fails to compile; the
// only way to the text is the explicit reveal().
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace tolva::server {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  Secret(Secret&&) = default;
  Secret& operator=(Secret&&) = default;
  ~Secret() { OPENSSL_cleanse(value_.data(), value_.size()); }

  bool empty() const { return value_.empty(); }
  const std::string& reveal() const { return value_; }

 private:
  std::string value_;
};

}  // namespace tolva::server
