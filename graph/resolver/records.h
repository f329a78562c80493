#pragma once
// The services' records in their API form: every member the service filled, the schema's other
// nullable fields absent.
#include <memory>
#include <utility>

#include "graph/model/models_gen.h"
#include "internal/staff/staff.h"
#include "internal/transabsensi/transabsensi.h"
#include "platform/error/error.h"

namespace graph::resolver {

model::Staff ToModel(internal::staff::Staff&& s);
model::TransAbsensiResponse ToModel(internal::transabsensi::TransAbsensiResponse&& r);
model::TransAbsensiCheckDistanceResponse ToModel(internal::transabsensi::TransAbsensiCheckDistanceResponse&& r);
model::TransAbsensiCheckTimeAttendanceResponse ToModel(
    internal::transabsensi::TransAbsensiCheckTimeAttendanceResponse&& r);

// A service outcome with its record mapped: record, failure, both or neither, as they came.
template <class From>
auto ToModel(platform::Result<From>&& r) {
  using To = decltype(ToModel(std::move(*r.value)));
  platform::Result<To> out{nullptr, std::move(r.error)};
  if (r.value) out.value = std::make_unique<To>(ToModel(std::move(*r.value)));
  return out;
}

}  // namespace graph::resolver
