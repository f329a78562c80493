// POST bodies through the whole endpoint: decoding, persisted queries, parse, validation,
// variable coercion and execution against the attendance schema (resolvers answer nothing).
#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "graph/generated/generated.h"
#include "platform/graphql/transport/server.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace {

using graph::generated::Awaitable;
using graph::generated::Context;
using graph::generated::Result;
namespace ta = internal::transabsensi;
using internal::staff::Staff;

struct Query : graph::generated::QueryResolver {
  Awaitable<ta::TransAbsensiCheckDistanceResponse> QueryCheckDistance(const Context&, const std::string&,
                                                                      const std::string&, const std::string&,
                                                                      const std::string&) override {
    co_return Result<ta::TransAbsensiCheckDistanceResponse>::Ok(
        std::make_unique<ta::TransAbsensiCheckDistanceResponse>());
  }
  Awaitable<ta::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(const Context&, const std::string&,
                                                                                  const std::string&,
                                                                                  const std::string&) override {
    co_return Result<ta::TransAbsensiCheckTimeAttendanceResponse>::Fail("TOKEN_INVALID");
  }
  Awaitable<Staff> SearchStaffByEmail(const Context&, const std::string&) override { co_return Result<Staff>{}; }
  Awaitable<Staff> StaffGetByStaffID(const Context&, const std::string&) override { co_return Result<Staff>{}; }
  Awaitable<graph::generated::StaffList> StaffListBySearch(const Context&, const std::optional<std::string>&,
                                                           std::optional<int64_t>, std::optional<int64_t>) override {
    auto list = std::make_unique<graph::generated::StaffList>();
    list->push_back(std::make_unique<Staff>());
    list->push_back(nullptr);
    co_return Result<graph::generated::StaffList>::Ok(std::move(list));
  }
};

struct Mutation : graph::generated::MutationResolver {
  Awaitable<Staff> LoginAttendance(const Context&, const std::string&, const std::string&) override {
    co_return Result<Staff>::Ok(std::make_unique<Staff>());
  }
  Awaitable<ta::TransAbsensiResponse> MutationClockInAttendance(const Context&, const std::string&, const std::string&,
                                                                const std::string&, const std::string&,
                                                                const std::string&, const std::optional<std::string>&,
                                                                const std::string&, const std::string&) override {
    co_return Result<ta::TransAbsensiResponse>{};
  }
  Awaitable<ta::TransAbsensiResponse> MutationClockOutAttendance(const Context&, const std::string&, const std::string&,
                                                                 const std::string&, const std::string&,
                                                                 const std::string&, const std::optional<std::string>&,
                                                                 const std::string&, const std::string&) override {
    co_return Result<ta::TransAbsensiResponse>::Fail("TOKEN_EXPIRED");
  }
};

struct Root : graph::generated::ResolverRoot {
  std::unique_ptr<graph::generated::MutationResolver> Mutation() const override {
    return std::make_unique<::Mutation>();
  }
  std::unique_ptr<graph::generated::QueryResolver> Query() const override { return std::make_unique<::Query>(); }
};

platform::graphql::transport::Server& Endpoint() {
  static platform::graphql::transport::Server* server = [] {
    graph::generated::Config cfg;
    cfg.Resolvers = std::make_shared<Root>();
    return new platform::graphql::transport::Server(graph::generated::NewExecutableSchema(std::move(cfg)));
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::beast::http::fields fields;
  fields.insert("Content-Type", "application/json");
  platform::http::Request r(fields);
  r.method = "POST";
  r.target = r.path = r.raw_path = "/query";
  r.body.assign(reinterpret_cast<const char*>(data), size);
  platform::http::ResponseWriter w;
  Endpoint().ServeHTTP(w, r);
  platform::http::CompleteBlocking(w);
  unsigned s = w.status();
  if (s != 200 && s != 400 && s != 422) std::abort();
  return 0;
}
