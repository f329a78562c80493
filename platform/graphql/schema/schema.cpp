#include "platform/graphql/schema/schema.h"
namespace platform::graphql::schema {
Schema::Schema() = default;
Schema::~Schema() = default;
BuildResult Schema::Build(std::span<const Source>) { return {}; }
}  // namespace platform::graphql::schema
