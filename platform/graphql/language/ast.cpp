/*
 * Provides the memory behind a parsed document and the printable names of its node kinds and
 * operations. The constructor copies the source text into a buffer whose tail serves as the first
 * arena block. Allocate then hands out node memory by advancing cur_ towards end_, and calls Grow
 * for a fresh block when the current one is too small. Nothing is freed singly; all blocks go when
 * the document does.
 */
#include "platform/graphql/language/ast.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::graphql::ast {

// One allocation holds the text, its padding and the first arena block, sized so that the tree
// of a typical document (four to five bytes per byte of text) fits. A single large block also
// lets glibc raise its mmap and trim thresholds after the first large document, instead of
// giving freed memory back and faulting in fresh pages on every parse.
Document::Document(std::string source) : size_(source.size()) {
  constexpr size_t kFirstMax = 8 * 1024 * 1024;
  // Rounds text plus padding up to a multiple of 16, so that the arena starts on an aligned
  // offset. For 20 bytes of text, 20 + 16 + 15 = 51 is cut to 48.
  const size_t text = (size_ + kPadding + 15) & ~size_t{15};
  // Six bytes per byte of text, within limits: 20 bytes would give 120 and are raised to 512, 1000
  // bytes give 6000, and 2 MiB would give 12 MiB and are held at 8 MiB.
  const size_t first = std::clamp<size_t>(size_ * 6, 512, kFirstMax);
  source_ = std::make_unique_for_overwrite<char[]>(text + first);
  bytes_ = text + first;
  std::memcpy(source_.get(), source.data(), size_);
  // The buffer is allocated uninitialised, so the zeros that the lexer may read past the end have
  // to be written explicitly.
  std::memset(source_.get() + size_, 0, kPadding);
  cur_ = reinterpret_cast<uintptr_t>(source_.get() + text);
  end_ = cur_ + first;
}

// Whatever is left of the current block is abandoned, while pointers into it stay valid because
// old blocks are kept.
void* Document::Grow(size_t bytes, size_t align) {
  // Later blocks stay below the allocator's mmap threshold.
  constexpr size_t kBlock = 64 * 1024;
  // Adding align leaves room for the padding that alignment may cost, so the Allocate call at the
  // end fits and can't come back here. A request of 100000 bytes aligned to 8 gets a block of
  // 100008, and a small one gets 65536.
  size_t size = std::max(kBlock, bytes + align);
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  // Counts the owning pointer in blocks_ too, as it takes heap memory beside the block.
  bytes_ += size + sizeof(blocks_[0]);
  cur_ = reinterpret_cast<uintptr_t>(blocks_.back().get());
  end_ = cur_ + size;
  return Allocate(bytes, align);
}

// There is no default case, so a compiler can warn when a new Kind lacks a name. The final "?" is
// reached only by a value outside the enumeration.
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Document: return "Document";
    case Kind::OperationDefinition: return "OperationDefinition";
    case Kind::VariableDefinition: return "VariableDefinition";
    case Kind::SelectionSet: return "SelectionSet";
    case Kind::Field: return "Field";
    case Kind::Argument: return "Argument";
    case Kind::FragmentSpread: return "FragmentSpread";
    case Kind::InlineFragment: return "InlineFragment";
    case Kind::FragmentDefinition: return "FragmentDefinition";
    case Kind::Variable: return "Variable";
    case Kind::IntValue: return "IntValue";
    case Kind::FloatValue: return "FloatValue";
    case Kind::StringValue: return "StringValue";
    case Kind::BooleanValue: return "BooleanValue";
    case Kind::NullValue: return "NullValue";
    case Kind::EnumValue: return "EnumValue";
    case Kind::ListValue: return "ListValue";
    case Kind::ObjectValue: return "ObjectValue";
    case Kind::ObjectField: return "ObjectField";
    case Kind::Directive: return "Directive";
    case Kind::NamedType: return "NamedType";
    case Kind::ListType: return "ListType";
    case Kind::NonNullType: return "NonNullType";
    case Kind::SchemaDefinition: return "SchemaDefinition";
    case Kind::OperationTypeDefinition: return "OperationTypeDefinition";
    case Kind::ScalarTypeDefinition: return "ScalarTypeDefinition";
    case Kind::ObjectTypeDefinition: return "ObjectTypeDefinition";
    case Kind::FieldDefinition: return "FieldDefinition";
    case Kind::InputValueDefinition: return "InputValueDefinition";
    case Kind::InterfaceTypeDefinition: return "InterfaceTypeDefinition";
    case Kind::UnionTypeDefinition: return "UnionTypeDefinition";
    case Kind::EnumTypeDefinition: return "EnumTypeDefinition";
    case Kind::EnumValueDefinition: return "EnumValueDefinition";
    case Kind::InputObjectTypeDefinition: return "InputObjectTypeDefinition";
    case Kind::DirectiveDefinition: return "DirectiveDefinition";
    case Kind::SchemaExtension: return "SchemaExtension";
    case Kind::ScalarTypeExtension: return "ScalarTypeExtension";
    case Kind::ObjectTypeExtension: return "ObjectTypeExtension";
    case Kind::InterfaceTypeExtension: return "InterfaceTypeExtension";
    case Kind::UnionTypeExtension: return "UnionTypeExtension";
    case Kind::EnumTypeExtension: return "EnumTypeExtension";
    case Kind::InputObjectTypeExtension: return "InputObjectTypeExtension";
  }
  return "?";
}

// A value outside the enumeration reads as "query".
std::string_view OperationTypeName(OperationType type) {
  switch (type) {
    case OperationType::Query: return "query";
    case OperationType::Mutation: return "mutation";
    case OperationType::Subscription: return "subscription";
  }
  return "query";
}

}  // namespace platform::graphql::ast
