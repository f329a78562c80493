// Parses arbitrary bytes as a GraphQL document, with the default limits and with tight ones, and
// prints every value it can reach; a document with type definitions is also built into a schema.
// Any crash, hang or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/language/printer.h"
#include "platform/graphql/schema/schema.h"

namespace {

using namespace platform::graphql;

void Touch(const ast::Value* v, std::string& sink) {
  if (v) AppendValue(sink, *v);
}

void Walk(const ast::SelectionSet* set, std::string& sink) {
  if (!set) return;
  for (const ast::Selection* s : set->selections) {
    if (s->kind == ast::Kind::Field) {
      const auto* f = ast::As<ast::Field>(s);
      for (const ast::Argument* a : f->arguments) Touch(a->value, sink);
      Walk(f->selection_set, sink);
    } else if (s->kind == ast::Kind::InlineFragment) {
      Walk(ast::As<ast::InlineFragment>(s)->selection_set, sink);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (int round = 0; round < 2; ++round) {
    ParseOptions options;
    if (round == 1) {
      options.max_depth = 8;
      options.max_tokens = 64;
      options.allow_empty = true;
    }
    ParseResult r = Parse(text, options);
    if (!r) {
      if (!r.error || r.error->locations.size() != 1) __builtin_trap();
      continue;
    }
    std::string sink;
    bool type_system = false;
    for (const ast::Definition* d : r.document->definitions) {
      type_system = type_system || !ast::IsExecutableDefinition(d->kind);
      if (d->kind == ast::Kind::OperationDefinition) {
        const auto* op = ast::As<ast::OperationDefinition>(d);
        for (const ast::VariableDefinition* v : op->variable_definitions) {
          Touch(v->default_value, sink);
          sink += PrintType(*v->type);
        }
        Walk(op->selection_set, sink);
      } else if (d->kind == ast::Kind::FragmentDefinition) {
        Walk(ast::As<ast::FragmentDefinition>(d)->selection_set, sink);
      } else if (d->kind == ast::Kind::ObjectTypeDefinition || d->kind == ast::Kind::ObjectTypeExtension) {
        for (const ast::FieldDefinition* f : ast::As<ast::ObjectTypeDefinition>(d)->fields) {
          for (const ast::InputValueDefinition* a : f->arguments) Touch(a->default_value, sink);
          sink += PrintType(*f->type);
        }
      }
    }
    if (round == 0 && type_system) {
      const schema::Source source{"fuzz", text};
      schema::BuildResult built = schema::Schema::Build(std::span<const schema::Source>(&source, 1));
      if (built.schema) {
        for (const schema::Type* t : built.schema->TypesSorted()) sink += t->ToString();
      } else if (built.errors.empty()) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
