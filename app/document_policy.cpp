/*
 * Builds a whole DocumentPolicy first and hands it to the endpoint in one final call, so a table
 * that cannot be read returns before anything has changed.
 */
#include "app/document_policy.h"

#include <string>

#include "pkg/config/config.h"
#include "platform/log/log.h"

namespace app {

namespace gql = platform::graphql::transport;

platform::MaybeError ApplyDocumentPolicy(gql::Server& endpoint) {
  gql::DocumentPolicy policy;
  const std::string path = pkg::config::Get("trustedDocuments");
  if (!path.empty()) {
    platform::Result<gql::TrustedDocuments> table = gql::ReadTrustedDocuments(path);
    if (table.error) return table.error;
    platform::log::Println("trusted documents: ", table.value->size(), " from ", path);
    policy.trusted = std::move(table.value);
  }
  const std::string introspection = pkg::config::Get("introspection");
  // Needs policy.trusted settled above. A value other than "true" or "false" is treated like an
  // unset one.
  policy.introspection = introspection == "true" || (introspection != "false" && policy.trusted == nullptr);
  endpoint.SetDocumentPolicy(std::move(policy));
  return std::nullopt;
}

}  // namespace app
