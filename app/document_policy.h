#pragma once
// The endpoint's document policy from the settings `trustedDocuments` (path of the table file;
// off when unset) and `introspection` ("true" or "false"; unset: on, except with trusted
// documents), applied at start-up and again at every configuration reload.
#include "platform/error/error.h"
#include "platform/graphql/transport/server.h"

namespace app {

// Reads the settings and the table file into the endpoint. The file's failure when the file
// named cannot be used; the endpoint then keeps its previous policy.
platform::MaybeError ApplyDocumentPolicy(platform::graphql::transport::Server& endpoint);

}  // namespace app
