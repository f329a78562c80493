#include "app/document_policy.h"

#include <string>

#include "pkg/config/config.h"
#include "platform/log/log.h"

namespace server {

namespace gql = platform::graphql::transport;

bool ApplyDocumentPolicy(gql::Server& endpoint, bool at_start) {
  gql::DocumentPolicy policy;
  const std::string path = pkg::config::Get("trustedDocuments");
  if (!path.empty()) {
    platform::Result<gql::TrustedDocuments> table = gql::ReadTrustedDocuments(path);
    if (table.error) {
      platform::log::Print(at_start ? "trusted documents: " + table.error->message + "; not starting"
                                    : "trusted documents not reloaded, previous ones kept: " + table.error->message);
      return false;
    }
    platform::log::Println("trusted documents: ", table.value->size(), " from ", path);
    policy.trusted = std::move(table.value);
  }
  const std::string introspection = pkg::config::Get("introspection");
  policy.introspection = introspection == "true" || (introspection != "false" && policy.trusted == nullptr);
  endpoint.SetDocumentPolicy(std::move(policy));
  return true;
}

}  // namespace server
