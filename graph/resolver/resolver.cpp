/*
 * Makes a new query or mutation resolver on each call, bound by reference to this root.
 */
#include "graph/resolver/resolver.h"

namespace graph::resolver {

std::unique_ptr<generated::MutationResolver> Resolver::Mutation() const {
  return std::make_unique<MutationResolver>(*this);
}

std::unique_ptr<generated::QueryResolver> Resolver::Query() const { return std::make_unique<QueryResolver>(*this); }

}  // namespace graph::resolver
