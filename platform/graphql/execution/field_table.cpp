// The field table: each field's function by its schema id, bound once per executable schema.
#include <stdexcept>
#include <string>

#include "platform/graphql/execution/executor.h"

namespace platform::graphql::execution {

FieldTable::FieldTable(const schema::Schema& schema)
    : schema_(&schema), by_id_(schema.Fields().size(), nullptr), root_by_id_(schema.Fields().size(), nullptr) {}

// Root functions go into their own array, so Find never returns one and FindRoot never returns an
// ordinary function. The last test asks that the schema's field list hold this very pointer at its
// id; a matching number alone could belong to another field and overwrite its slot.
void FieldTable::BindRoot(std::string_view type, std::string_view field, RootFieldFunc fn) {
  const schema::Type* t = schema_->FindType(type);
  const schema::Field* f = t == nullptr ? nullptr : schema_->LookupField(t, field);
  if (f == nullptr || f->id >= root_by_id_.size() || schema_->Fields()[f->id] != f) {
    throw std::logic_error("no root field " + std::string(type) + "." + std::string(field) + " to bind");
  }
  root_by_id_[f->id] = fn;
}

RootFieldFunc FieldTable::FindRoot(const schema::Field* field) const {
  if (field->id < root_by_id_.size() && schema_->Fields()[field->id] == field) return root_by_id_[field->id];
  return nullptr;
}

void FieldTable::Bind(std::string_view type, std::string_view field, FieldFunc fn) {
  const schema::Type* t = schema_->FindType(type);
  const schema::Field* f = t == nullptr ? nullptr : schema_->LookupField(t, field);
  if (f == nullptr) throw std::logic_error("no field " + std::string(type) + "." + std::string(field) + " to bind");
  BindField(f, fn);
}

// The schema's own SchemaField and TypeField get dedicated slots, compared by pointer, because
// they need not appear in the schema's field list. When they do appear there, the table entry is
// set as well.
void FieldTable::BindField(const schema::Field* field, FieldFunc fn) {
  if (field == schema_->SchemaField()) {
    schema_field_ = fn;
  } else if (field == schema_->TypeField()) {
    type_field_ = fn;
  }
  if (field->id < by_id_.size() && schema_->Fields()[field->id] == field) by_id_[field->id] = fn;
}

// An empty table entry falls through to the two dedicated slots, and nullptr means that no
// function was bound.
FieldFunc FieldTable::Find(const schema::Field* field) const {
  if (field->id < by_id_.size() && schema_->Fields()[field->id] == field && by_id_[field->id] != nullptr) {
    return by_id_[field->id];
  }
  if (field == schema_->SchemaField()) return schema_field_;
  if (field == schema_->TypeField()) return type_field_;
  return nullptr;
}

}  // namespace platform::graphql::execution
