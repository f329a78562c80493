#pragma once
// The state every validation rule reads during the one walk over a document: the schema, the
// fragments by name, the TypeInfo stacks (current output type, parent type, input type, field,
// argument, directive), variable usages per operation and fragment, and the error list.
// One context serves one Validate call on one thread; nothing in it is shared.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"
#include "platform/graphql/schema/schema.h"

namespace platform::graphql::validation {

class Rule;
struct RuleEntry;

// Where a rule wants to be called; a rule names its hooks when it is made.
enum Hook : uint32_t {
  kEnterDocument = 1u << 0,
  kLeaveDocument = 1u << 1,
  kEnterOperation = 1u << 2,
  kLeaveOperation = 1u << 3,
  kEnterVariableDefinition = 1u << 4,
  kEnterSelectionSet = 1u << 5,
  kEnterField = 1u << 6,
  kLeaveField = 1u << 7,
  kEnterArgument = 1u << 8,
  kEnterFragmentSpread = 1u << 9,
  kEnterInlineFragment = 1u << 10,
  kEnterFragmentDefinition = 1u << 11,
  kEnterLeafValue = 1u << 12,  // Int, Float, String, Boolean, Null and Enum values
  kEnterListValue = 1u << 13,
  kLeaveListValue = 1u << 14,
  kEnterObjectValue = 1u << 15,
  kLeaveObjectValue = 1u << 16,
  kEnterObjectField = 1u << 17,
  kEnterDirective = 1u << 18,
  kLeaveDirective = 1u << 19,
  kEnterNamedType = 1u << 20,
  kHookCount = 21,
};

// A place where a variable is read, with the input type expected there.
struct VariableUsage {
  const ast::Variable* node = nullptr;
  const schema::Type* type = nullptr;         // nullptr where the position has no known input type
  bool has_location_default = false;          // the argument or input field there has a default
  const schema::Type* parent_type = nullptr;  // the enclosing input type, if any
};

// A rule: a small visitor over the shared context. Hooks it did not name are never called.
class Rule {
 public:
  virtual ~Rule() = default;
  virtual void EnterDocument(const ast::Document&) {}
  virtual void LeaveDocument(const ast::Document&) {}
  virtual void EnterOperation(const ast::OperationDefinition&) {}
  virtual void LeaveOperation(const ast::OperationDefinition&) {}
  virtual void EnterVariableDefinition(const ast::VariableDefinition&) {}
  // `parent` is the operation, field, inline fragment or fragment definition owning the set.
  virtual void EnterSelectionSet(const ast::SelectionSet&, const ast::Node& /*parent*/) {}
  virtual void EnterField(const ast::Field&) {}
  virtual void LeaveField(const ast::Field&) {}
  virtual void EnterArgument(const ast::Argument&) {}
  virtual void EnterFragmentSpread(const ast::FragmentSpread&) {}
  virtual void EnterInlineFragment(const ast::InlineFragment&) {}
  virtual void EnterFragmentDefinition(const ast::FragmentDefinition&) {}
  virtual void EnterLeafValue(const ast::Value&) {}
  virtual void EnterListValue(const ast::ListValue&) {}
  virtual void LeaveListValue(const ast::ListValue&) {}
  virtual void EnterObjectValue(const ast::ObjectValue&) {}
  virtual void LeaveObjectValue(const ast::ObjectValue&) {}
  virtual void EnterObjectField(const ast::ObjectField&) {}
  // `applied_to` is the node carrying the directive.
  virtual void EnterDirective(const ast::Directive&, const ast::Node& /*applied_to*/) {}
  virtual void LeaveDirective(const ast::Directive&) {}
  virtual void EnterNamedType(const ast::NamedType&) {}
};

inline Location LocationOf(const ast::Node& node) { return Location{node.line, node.column}; }
inline Location LocationOf(const ast::Name& name) { return Location{name.line, name.column}; }

class ValidationContext {
 public:
  ValidationContext(const schema::Schema& schema, const ast::Document& document, std::size_t max_errors,
                    bool suggestions);
  ValidationContext(const ValidationContext&) = delete;
  ValidationContext& operator=(const ValidationContext&) = delete;

  const schema::Schema& schema() const { return schema_; }
  const ast::Document& document() const { return document_; }

  // ---- errors ----
  void Report(std::string message, std::vector<Location> locations);
  // Runs `check` once the whole document has been walked (when every fragment's variable usages
  // are known); its errors take the place in the list they would have had if reported now.
  void AtDocumentEnd(std::function<void()> check);
  // Ends validation with "Validation aborted." (a work limit was exceeded).
  void Abort();
  bool aborted() const { return aborted_; }
  // Charges repeated work over fragments; past the limit validation is aborted.
  void SpendFragmentWork(std::size_t units);
  // " Did you mean …?" with the options nearest `input` (suggestions.h), to end a message;
  // empty when there are none or suggestions are off.
  std::string DidYouMean(std::string_view input, const std::vector<std::string_view>& options,
                         std::string_view sub_message = {}) const;
  bool suggestions() const { return suggestions_; }

  // ---- fragments ----
  const ast::FragmentDefinition* Fragment(std::string_view name) const;
  std::size_t OperationCount() const { return operation_count_; }
  // Every fragment spread inside `set`, nested fields and inline fragments included, in order.
  const std::vector<const ast::FragmentSpread*>& FragmentSpreads(const ast::SelectionSet& set);
  // The fragments reachable from the operations of the document (each once).
  std::vector<const ast::FragmentDefinition*> FragmentsUsedByOperations();

  // ---- TypeInfo: the state at the node being visited ----
  const schema::Type* Type() const { return type_stack_.empty() ? nullptr : type_stack_.back(); }
  const schema::Type* ParentType() const { return parent_type_stack_.empty() ? nullptr : parent_type_stack_.back(); }
  const schema::Type* InputType() const { return input_type_stack_.empty() ? nullptr : input_type_stack_.back(); }
  const schema::Type* ParentInputType() const {
    return input_type_stack_.size() < 2 ? nullptr : input_type_stack_[input_type_stack_.size() - 2];
  }
  const schema::Field* FieldDef() const { return field_def_stack_.empty() ? nullptr : field_def_stack_.back(); }
  const schema::Directive* DirectiveDef() const { return directive_; }
  const schema::InputValue* ArgumentDef() const { return argument_; }
  // True inside a directive node, also one the schema does not know.
  bool InDirective() const { return in_directive_; }

  // The field definition of `name` on `parent` as validation sees it (meta fields included).
  const schema::Field* LookupField(const schema::Type* parent, std::string_view name) const;

  // ---- variables (complete only inside AtDocumentEnd checks) ----
  // Usages in the operation itself and then in every fragment it reaches, in the reference order.
  // Calls `visit` for each; repeated visits of the same fragments are charged as fragment work.
  void ForEachRecursiveVariableUsage(const ast::OperationDefinition& operation,
                                     const std::function<void(const VariableUsage&)>& visit);

  // Runs the rules over the document; returns the errors in report order (capped).
  ErrorList Run(std::vector<RuleEntry>& rules);

 private:
  friend class Walker;
  struct Pending {
    std::size_t position;  // errors reported before the check was registered
    std::function<void()> check;
  };

  const schema::Schema& schema_;
  const ast::Document& document_;
  std::size_t max_errors_;
  bool suggestions_;

  std::unordered_map<std::string_view, const ast::FragmentDefinition*> fragments_;
  std::size_t operation_count_ = 0;
  std::unordered_map<const ast::SelectionSet*, std::vector<const ast::FragmentSpread*>> spreads_;

  // Errors: kept up to max_errors + 1 per list, then merged by position at the end.
  ErrorList errors_;
  std::size_t reported_ = 0;  // including those not kept
  std::vector<Pending> pending_;
  bool in_pending_ = false;
  std::size_t pending_position_ = 0;
  std::vector<std::pair<std::size_t, GraphQLError>> deferred_errors_;
  bool aborted_ = false;
  std::ptrdiff_t fragment_work_left_ = 50000;

  // TypeInfo stacks.
  std::vector<const schema::Type*> type_stack_;
  std::vector<const schema::Type*> parent_type_stack_;
  std::vector<const schema::Type*> input_type_stack_;
  std::vector<bool> default_stack_;
  std::vector<const schema::Field*> field_def_stack_;
  const schema::Directive* directive_ = nullptr;
  const schema::InputValue* argument_ = nullptr;
  bool in_directive_ = false;

  // Variable usages per executable definition, recorded during the walk.
  std::unordered_map<const ast::Node*, std::vector<VariableUsage>> usages_;
  std::vector<VariableUsage>* current_usages_ = nullptr;
  bool in_variable_definition_ = false;
  // Referenced-fragment lists per operation, shared by operations that spread the same names.
  std::unordered_map<const ast::OperationDefinition*,
                     std::shared_ptr<const std::vector<const ast::FragmentDefinition*>>>
      op_fragments_;
  std::unordered_set<std::string> seen_fragment_lists_;
};

}  // namespace platform::graphql::validation
