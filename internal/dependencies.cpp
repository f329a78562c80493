/*
 * Answers each settings call by asking the configuration reader again; no value is kept here, so a
 * reloaded one is seen at the next call.
 */
#include "internal/dependencies.h"

#include "pkg/config/config.h"

namespace internal {

std::time_t SystemClock() { return std::time(nullptr); }

std::string Settings::DocumentFolder() const { return reader_->Get("document"); }

std::string Settings::PrivateKeyFile() const { return reader_->Get("privatekey"); }

pkg::jwt::SigningKey Settings::TokenKey() const {
  return {TokenSecret(), reader_->GetInt("tokenExpiration"), reader_->NotWholeNumber("tokenExpiration")};
}

std::string Settings::TokenSecret() const { return pkg::config::ReadTokenSecret(*reader_).value; }

}  // namespace internal
