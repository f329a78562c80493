#include "graph/resolver/resolver.h"

namespace graph::resolver {

std::unique_ptr<generated::MutationResolver> Resolver::Mutation() const {
  return std::make_unique<mutationResolver>(*this);
}

std::unique_ptr<generated::QueryResolver> Resolver::Query() const { return std::make_unique<queryResolver>(*this); }

}  // namespace graph::resolver
