#pragma once
// Every service of the API over one set of dependencies: built once in main and held by the
// resolver root. The services keep no state of their own, so all requests share them freely.
#include <utility>

#include "internal/dependencies.h"
#include "internal/staff/staff.h"
#include "internal/transabsensi/transabsensi.h"

namespace internal {

class Services {
 public:
  explicit Services(Dependencies deps) : deps_(std::move(deps)), staff(deps_), transabsensi(deps_) {}
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The settings the services read, for the request layer that checks the tokens they issue.
  const Settings& settings() const { return deps_.settings; }

 private:
  Dependencies deps_;  // the services below refer to it

 public:
  const staff::Service staff;
  const transabsensi::Service transabsensi;
};

}  // namespace internal
