#pragma once
// Staff login: checks the server's key file, issues an access token, stores it with the staff
// member and answers the staff record.
#include <string>

#include "graph/model/models_gen.h"
#include "platform/error/error.h"

namespace internal::staff {

// The service object: shaped like the result record; the operations never read its members.
struct Staff : graph::model::Staff {
  // Fails with "INTERNAL_SERVER_ERROR" (key file), "GENERATE_TOKEN_FAILED", "UPDATE_TOKEN_FAILED"
  // (with an empty record the caller ignores) or the database layer's text of the staff select.
  platform::Result<graph::model::Staff> LoginAttendance(const std::string& email,
                                                        const std::string& idGoogleSignIn) const;
};

}  // namespace internal::staff
