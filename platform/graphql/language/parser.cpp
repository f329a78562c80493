/*
 * Turns GraphQL source text into an ast::Document, or into one error. Parse checks the source
 * size, creates the Document and hands it to a Parser, whose Run reads definitions until the end
 * token. The grammar methods choose their path by tok_, the current token not yet consumed;
 * Advance replaces it from the lexer or from the token that Lookahead has set aside. Nodes and
 * finished lists are allocated from the Document, while list items wait on the shared ScratchStack
 * until their number is known. All methods share failed_, which has to be tested wherever an empty
 * list or name could also be a valid result.
 */
#include "platform/graphql/language/parser.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "platform/encoding/shorten.h"
#include "platform/graphql/language/lexer.h"

namespace platform::graphql {

namespace {

using namespace ast;

// Exact, case-sensitive match against the table in parser.h: "FIELD" passes, "field" does not.
bool IsDirectiveLocationName(std::string_view v) {
  return std::find(std::begin(kDirectiveLocationNames), std::end(kDirectiveLocationNames), v) !=
         std::end(kDirectiveLocationNames);
}

// The items of the lists being built, innermost last: in place for ordinary documents, on the
// heap only for very long lists, so a parse needs no allocation of its own besides the document.
class ScratchStack {
 public:
  size_t size() const { return size_; }
  const void* operator[](size_t i) const { return data_[i]; }
  // Only ever shrinks: Finish passes a mark taken earlier. A larger n would expose unset slots and
  // bypass Grow.
  void resize(size_t n) { size_ = n; }
  void push_back(const void* p) {
    if (size_ == capacity_) [[unlikely]]
      Grow();
    data_[size_++] = p;
  }

 private:
  // Doubles the room: the first call goes from 256 inline slots to 512 on the heap, the next to
  // 1024.
  void Grow() {
    heap_.resize(capacity_ * 2);
    // Only the first move needs a copy by hand; later on the items already live in heap_, and the
    // vector's resize carries them over.
    if (data_ == inline_) std::copy(inline_, inline_ + size_, heap_.begin());
    // The resize may have moved the buffer, so the pointer is read again after each growth.
    data_ = heap_.data();
    capacity_ = heap_.size();
  }

  const void* inline_[256];
  // Points into the object itself until the first Grow, so a copied or moved ScratchStack would
  // still refer to the buffer of its source.
  const void** data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = 256;
  std::vector<const void*> heap_;
};

// Every parse function returns nullptr (or an empty list/name) once failed_ is set; callers
// check failed_ after each step. The first error wins.
class Parser {
 public:
  Parser(Document& doc, const ParseOptions& options)
      : doc_(doc),
        opt_(options),
        lex_(doc.source(), doc),
        token_limit_(options.max_tokens != 0 ? options.max_tokens : UINT32_MAX - 1) {}

  bool Run() {
    // Loads the first token; no grammar method may run before tok_ is filled.
    if (!Advance()) return false;
    // Leaves definitions and token_count as the Document's constructor set them. Without
    // allow_empty the end token goes on to ParseDefinition, which reports it as unexpected.
    if (tok_.kind == TokenKind::Eof && opt_.allow_empty) return true;
    size_t mark = stack_.size();
    do {
      const Definition* d = ParseDefinition();
      if (!d) return false;
      // Pushed only once the definition is complete, when its own inner lists have already been
      // taken off the stack.
      stack_.push_back(d);
    } while (tok_.kind != TokenKind::Eof);
    doc_.definitions = Finish<Definition>(mark);
    // tokens_ normally includes the end token, which is subtracted here. For "{a}" without a limit
    // it is 4, giving 3. With max_tokens = 3, TooManyTokens has already taken the end token back,
    // so 3 is used as it is.
    doc_.token_count = eof_taken_back_ ? tokens_ : tokens_ - 1;
    return true;
  }

  GraphQLError& error() { return error_; }

 private:
  // ---- tokens -------------------------------------------------------------------------------

  [[gnu::always_inline]] bool Advance() {
    // A token read by Lookahead is used before the lexer is asked again, otherwise it would be
    // lost. It is counted now, not when it was looked at, so each token counts once.
    if (has_ahead_) [[unlikely]] {
      tok_ = ahead_;
      has_ahead_ = false;
    } else if (!lex_.Next(tok_)) [[unlikely]] {
      failed_ = true;
      error_ = lex_.error();
      return false;
    }
    // The end marker is not counted; it comes once, so it is taken back when it does.
    if (++tokens_ > token_limit_) [[unlikely]] {
      return TooManyTokens();
    }
    return true;
  }

  // Reached when the count passes the limit, and kept out of line so that building the message
  // stays out of every inlined Advance. The end token is let through: with a limit of 3, "{a}"
  // brings the count to 4 at the end token, which goes back to 3 and parsing continues. Any other
  // fourth token fails.
  [[gnu::noinline]] bool TooManyTokens() {
    if (tok_.kind == TokenKind::Eof) {
      --tokens_;
      eof_taken_back_ = true;
      return true;
    }
    Fail(tok_, "Document contains more that " + std::to_string(opt_.max_tokens) + " tokens. Parsing aborted.");
    return false;
  }

  // Reads one token beyond tok_ without consuming anything; repeated calls give the same token
  // until Advance takes it. The pointer refers to ahead_, which a later Lookahead overwrites. Null
  // means that the lexer failed and the error is already set.
  const Token* Lookahead() {
    if (!has_ahead_) {
      if (!lex_.Next(ahead_)) {
        failed_ = true;
        error_ = lex_.error();
        return nullptr;
      }
      has_ahead_ = true;
    }
    return &ahead_;
  }

  // Records the error only if none is set, so a caller may report a follow-up problem without
  // hiding the cause. Returning nullptr_t lets the grammar methods write "return Fail(...)"
  // whatever pointer type they return.
  std::nullptr_t Fail(const Token& at, std::string message) {
    if (!failed_) {
      failed_ = true;
      error_ = GraphQLError("Syntax Error: " + message, {Location{at.line, at.column}});
      error_.WithCode(kCodeParseFailed);
    }
    return nullptr;
  }

  std::nullptr_t Unexpected(const Token& at) { return Fail(at, "Unexpected " + TokenDesc(at) + "."); }

  // Consumes the token if it matches. On a mismatch tok_ stays in place, so the error is located
  // at the offending token. False can also mean that the token matched but the one after it could
  // not be read.
  [[gnu::always_inline]] bool Expect(TokenKind kind) {
    if (tok_.kind == kind) [[likely]]
      return Advance();
    return ExpectFailed(kind);
  }

  [[gnu::noinline]] bool ExpectFailed(TokenKind kind) {
    Fail(tok_, "Expected " + std::string(TokenKindDesc(kind)) + ", found " + TokenDesc(tok_) + ".");
    return false;
  }

  // Advances past `kind` if it is the current token.
  [[gnu::always_inline]] bool Skip(TokenKind kind) {
    if (tok_.kind != kind) return false;
    // The result of Advance is dropped on purpose: true says that `kind` was there, even if
    // reading the next token failed. Callers therefore test failed_ after a true result.
    Advance();
    return true;
  }

  // Keywords are ordinary Name tokens that matter only where a rule asks for them, so "{ type }"
  // still selects a field called type.
  bool IsKeyword(std::string_view word) const { return tok_.kind == TokenKind::Name && tok_.value == word; }

  bool ExpectKeyword(std::string_view word) {
    if (IsKeyword(word)) return Advance();
    Fail(tok_, "Expected \"" + std::string(word) + "\", found " + TokenDesc(tok_) + ".");
    return false;
  }

  bool SkipKeyword(std::string_view word) {
    if (!IsKeyword(word)) return false;
    Advance();
    return true;
  }

  // ---- nodes --------------------------------------------------------------------------------

  template <class T>
  T* New(Kind kind, const Token& start) {
    // The node lives in memory obtained from the Document, and nothing here frees it. Nodes left
    // behind by a failed parse go away with the Document.
    T* node = new (doc_.Allocate(sizeof(T), alignof(T))) T;
    node->kind = kind;
    // The position comes from `start`, not tok_, because some nodes are created after their first
    // token has been consumed.
    node->line = start.line;
    node->column = start.column;
    node->offset = start.start;
    return node;
  }

  // Moves the items above `mark` into an array of exact size in the Document and drops them from
  // the stack. For "{a b(x: 1)}" the selections start at mark 0; with a pushed, the arguments of b
  // start at mark 1, are finished and cut back to 1, then b is pushed and the outer call takes two
  // items.
  template <class T>
  List<T> Finish(size_t mark) {
    size_t n = stack_.size() - mark;
    // An empty list costs no allocation.
    if (n == 0) return {};
    auto** items = static_cast<const T**>(doc_.Allocate(n * sizeof(T*), alignof(T*)));
    // The items went through void*, so they must have been pushed as pointers to this same T.
    // Pushing a derived type and finishing as its base would skip any pointer adjustment between
    // the two.
    for (size_t i = 0; i < n; ++i) items[i] = static_cast<const T*>(stack_[mark + i]);
    stack_.resize(mark);
    return List<T>(items, n);
  }

  // Enters one nesting level; the caller lowers depth_ again once the construct is closed. With
  // max_depth = 2, "{a{b}}" passes and "{a{b{c}}}" fails at the third brace. Every recursive cycle
  // of the grammar goes through here, and a new recursive rule has to do the same to keep the call
  // stack bounded. After a failure depth_ is not restored, as parsing ends.
  bool Deeper(const Token& at) {
    if (++depth_ > opt_.max_depth) {
      Fail(at, "Document nesting is deeper than " + std::to_string(opt_.max_depth) + " levels. Parsing aborted.");
      return false;
    }
    return true;
  }

  Name ParseName() {
    if (tok_.kind != TokenKind::Name) {
      // Called for its error message only, since the kind is already known to differ.
      Expect(TokenKind::Name);
      return {};
    }
    // Copied before Advance overwrites tok_. If that Advance fails, the name is still returned, so
    // callers must test failed_ rather than the name.
    Name n{tok_.value, tok_.line, tok_.column};
    Advance();
    return n;
  }

  // optionalMany / many / delimitedMany of the reference parser. The item parser is a template
  // argument so that it inlines.
  template <class T, auto Item>
  List<T> OptionalMany(TokenKind open, TokenKind close) {
    if (tok_.kind != open) return {};
    return Many<T, Item>(open, close);
  }

  // Parses one or more items between `open` and `close`. An empty pair such as "()" fails, because
  // the item parser runs before the first test for `close` and is handed the closing token.
  template <class T, auto Item>
  List<T> Many(TokenKind open, TokenKind close) {
    if (!Expect(open)) return {};
    size_t mark = stack_.size();
    do {
      const T* x = (this->*Item)();
      // The items pushed so far stay on the stack; that does no harm, since a failure ends the
      // whole parse.
      if (!x) return {};
      stack_.push_back(x);
    } while (!Skip(close));
    // Skip also ends the loop when `close` matched but the token after it could not be read.
    if (failed_) return {};
    return Finish<T>(mark);
  }

  template <class T, auto Item>
  List<T> DelimitedMany(TokenKind delimiter) {
    // A leading delimiter is optional, so "| A | B" and "A | B" give the same list. After a
    // trailing one an item is still required.
    Skip(delimiter);
    if (failed_) return {};
    size_t mark = stack_.size();
    do {
      const T* x = (this->*Item)();
      if (!x) return {};
      stack_.push_back(x);
    } while (Skip(delimiter));
    if (failed_) return {};
    return Finish<T>(mark);
  }

  // ---- definitions --------------------------------------------------------------------------

  const Definition* ParseDefinition() {
    if (tok_.kind == TokenKind::BraceL) return ParseOperationDefinition();
    bool has_description = tok_.kind == TokenKind::String || tok_.kind == TokenKind::BlockString;
    const Token* keyword = has_description ? Lookahead() : &tok_;
    if (!keyword) return nullptr;
    if (keyword->kind == TokenKind::Name) {
      std::string_view v = keyword->value;
      if (v == "schema") return ParseSchemaDefinition();
      if (v == "scalar") return ParseScalarTypeDefinition();
      if (v == "type") return ParseObjectTypeDefinition(Kind::ObjectTypeDefinition, "type");
      if (v == "interface") return ParseObjectTypeDefinition(Kind::InterfaceTypeDefinition, "interface");
      if (v == "union") return ParseUnionTypeDefinition();
      if (v == "enum") return ParseEnumTypeDefinition();
      if (v == "input") return ParseInputObjectTypeDefinition();
      if (v == "directive") return ParseDirectiveDefinition();
      // The order of the tests matters: the keywords above may follow a description, those below
      // may not. A described query, fragment or extend ends here, with the error at the
      // description.
      if (has_description) {
        return Fail(tok_, "Unexpected description, descriptions are supported only on type definitions.");
      }
      if (v == "query" || v == "mutation" || v == "subscription") return ParseOperationDefinition();
      if (v == "fragment") return ParseFragmentDefinition();
      if (v == "extend") return ParseTypeSystemExtension();
    }
    return Unexpected(*keyword);
  }

  // Used for operations and for the entries of a schema block alike.
  bool ParseOperationType(OperationType& out) {
    // Expect replaces tok_, so the word is kept for the comparison and for locating the error.
    Token t = tok_;
    if (!Expect(TokenKind::Name)) return false;
    if (t.value == "query") {
      out = OperationType::Query;
    } else if (t.value == "mutation") {
      out = OperationType::Mutation;
    } else if (t.value == "subscription") {
      out = OperationType::Subscription;
    } else {
      Unexpected(t);
      return false;
    }
    return true;
  }

  const OperationDefinition* ParseOperationDefinition() {
    auto* op = New<OperationDefinition>(Kind::OperationDefinition, tok_);
    // The shorthand "{ ... }" is an unnamed query with neither variables nor directives.
    if (tok_.kind == TokenKind::BraceL) {
      op->operation = OperationType::Query;
      op->selection_set = ParseSelectionSet();
      return op->selection_set ? op : nullptr;
    }
    if (!ParseOperationType(op->operation)) return nullptr;
    if (tok_.kind == TokenKind::Name) {
      op->name = ParseName();
      if (failed_) return nullptr;
    }
    op->variable_definitions =
        OptionalMany<VariableDefinition, &Parser::ParseVariableDefinition>(TokenKind::ParenL, TokenKind::ParenR);
    if (failed_) return nullptr;
    op->directives = ParseDirectives(false);
    if (failed_) return nullptr;
    op->selection_set = ParseSelectionSet();
    return op->selection_set ? op : nullptr;
  }

  const VariableDefinition* ParseVariableDefinition() {
    auto* def = New<VariableDefinition>(Kind::VariableDefinition, tok_);
    def->variable = ParseVariable();
    if (!def->variable || !Expect(TokenKind::Colon)) return nullptr;
    def->type = ParseTypeReference();
    if (!def->type) return nullptr;
    if (Skip(TokenKind::Equals)) {
      if (failed_) return nullptr;
      // Default values are constant: a variable inside one is rejected, at any depth, because
      // is_const is handed down through lists and objects.
      def->default_value = ParseValue(true);
      if (!def->default_value) return nullptr;
    }
    def->directives = ParseDirectives(true);
    return failed_ ? nullptr : def;
  }

  const Variable* ParseVariable() {
    auto* v = New<Variable>(Kind::Variable, tok_);
    if (!Expect(TokenKind::Dollar)) return nullptr;
    v->name = ParseName();
    return failed_ ? nullptr : v;
  }

  // Also enforces that a selection set holds at least one selection, through Many.
  const SelectionSet* ParseSelectionSet() {
    if (!Deeper(tok_)) return nullptr;
    auto* set = New<SelectionSet>(Kind::SelectionSet, tok_);
    set->selections = Many<Selection, &Parser::ParseSelection>(TokenKind::BraceL, TokenKind::BraceR);
    --depth_;
    return failed_ ? nullptr : set;
  }

  const Selection* ParseSelection() {
    if (tok_.kind == TokenKind::Spread) return ParseFragment();
    return ParseField();
  }

  const Field* ParseField() {
    auto* f = New<Field>(Kind::Field, tok_);
    // The first name may be the alias or the field itself; the next token tells. "a: b" gives
    // alias a and name b, while "b" alone leaves alias unset.
    Name first = ParseName();
    if (failed_) return nullptr;
    if (Skip(TokenKind::Colon)) {
      if (failed_) return nullptr;
      f->alias = first;
      f->name = ParseName();
      if (failed_) return nullptr;
    } else {
      f->name = first;
    }
    f->arguments = ParseArguments(false);
    if (failed_) return nullptr;
    f->directives = ParseDirectives(false);
    if (failed_) return nullptr;
    // Whether the field's type needs a selection set cannot be told from the syntax, so both forms
    // are accepted.
    if (tok_.kind == TokenKind::BraceL) {
      f->selection_set = ParseSelectionSet();
      if (!f->selection_set) return nullptr;
    }
    return f;
  }

  List<Argument> ParseArguments(bool is_const) {
    // Item parsers are template arguments and take no parameters, so constness is chosen here
    // through two thin wrappers around ParseArgumentImpl.
    if (is_const) return OptionalMany<Argument, &Parser::ParseConstArgument>(TokenKind::ParenL, TokenKind::ParenR);
    return OptionalMany<Argument, &Parser::ParseArgument>(TokenKind::ParenL, TokenKind::ParenR);
  }

  const Argument* ParseArgumentImpl(bool is_const) {
    auto* a = New<Argument>(Kind::Argument, tok_);
    a->name = ParseName();
    if (failed_ || !Expect(TokenKind::Colon)) return nullptr;
    a->value = ParseValue(is_const);
    return a->value ? a : nullptr;
  }
  const Argument* ParseArgument() { return ParseArgumentImpl(false); }
  const Argument* ParseConstArgument() { return ParseArgumentImpl(true); }

  // Tells three forms apart by what follows the dots: "... on T {...}" is an inline fragment with
  // a type, "...F" is a spread, and "... {...}" or "... @d {...}" is an inline fragment without a
  // type. "on" has to be tried first, as it is a Name token too.
  const Selection* ParseFragment() {
    Token start = tok_;
    if (!Expect(TokenKind::Spread)) return nullptr;
    bool has_type_condition = SkipKeyword("on");
    if (failed_) return nullptr;
    if (!has_type_condition && tok_.kind == TokenKind::Name) {
      auto* spread = New<FragmentSpread>(Kind::FragmentSpread, start);
      spread->name = ParseFragmentName();
      if (failed_) return nullptr;
      spread->directives = ParseDirectives(false);
      return failed_ ? nullptr : spread;
    }
    auto* inline_fragment = New<InlineFragment>(Kind::InlineFragment, start);
    if (has_type_condition) {
      inline_fragment->type_condition = ParseNamedType();
      if (!inline_fragment->type_condition) return nullptr;
    }
    inline_fragment->directives = ParseDirectives(false);
    if (failed_) return nullptr;
    inline_fragment->selection_set = ParseSelectionSet();
    return inline_fragment->selection_set ? inline_fragment : nullptr;
  }

  Name ParseFragmentName() {
    // Keeps "fragment on T" from being read as a fragment called "on". The kind is tested by its
    // order in TokenKind, so reordering that enum would change which tokens have their value
    // compared.
    if (tok_.kind >= TokenKind::Name && tok_.value == "on") {
      Unexpected(tok_);
      return {};
    }
    return ParseName();
  }

  const FragmentDefinition* ParseFragmentDefinition() {
    auto* def = New<FragmentDefinition>(Kind::FragmentDefinition, tok_);
    if (!ExpectKeyword("fragment")) return nullptr;
    def->name = ParseFragmentName();
    if (failed_ || !ExpectKeyword("on")) return nullptr;
    def->type_condition = ParseNamedType();
    if (!def->type_condition) return nullptr;
    def->directives = ParseDirectives(false);
    if (failed_) return nullptr;
    def->selection_set = ParseSelectionSet();
    return def->selection_set ? def : nullptr;
  }

  // ---- values -------------------------------------------------------------------------------

  const Value* ParseValue(bool is_const) {
    // A copy, because Advance overwrites tok_ while the nodes below still need the position and
    // text of this token.
    const Token t = tok_;
    switch (t.kind) {
      case TokenKind::BracketL: return ParseList(is_const);
      case TokenKind::BraceL: return ParseObject(is_const);
      case TokenKind::Int: {
        auto* v = New<IntValue>(Kind::IntValue, t);
        // The number is kept as written and not converted, so no range or overflow check happens
        // at this stage.
        v->text = t.value;
        return Advance() ? v : nullptr;
      }
      case TokenKind::Float: {
        auto* v = New<FloatValue>(Kind::FloatValue, t);
        v->text = t.value;
        return Advance() ? v : nullptr;
      }
      case TokenKind::String:
      case TokenKind::BlockString: return ParseStringLiteral();
      case TokenKind::Name: {
        if (!Advance()) return nullptr;
        // true, false and null arrive as Name tokens and are sorted out here; any other name
        // becomes an enum value.
        if (t.value == "true" || t.value == "false") {
          auto* v = New<BooleanValue>(Kind::BooleanValue, t);
          v->value = t.value == "true";
          return v;
        }
        if (t.value == "null") return New<NullValue>(Kind::NullValue, t);
        auto* v = New<EnumValue>(Kind::EnumValue, t);
        v->value = t.value;
        return v;
      }
      case TokenKind::Dollar:
        // In a constant context the parser steps past "$" just to name the variable in the
        // message; the error is still located at "$".
        if (is_const) {
          if (!Advance()) return nullptr;
          if (tok_.kind == TokenKind::Name) {
            return Fail(t, "Unexpected variable \"$" + encoding::Shorten(tok_.value) + "\" in constant value.");
          }
          return Unexpected(t);
        }
        return ParseVariable();
      default: return Unexpected(t);
    }
  }

  const StringValue* ParseStringLiteral() {
    auto* v = New<StringValue>(Kind::StringValue, tok_);
    v->value = tok_.value;
    v->block = tok_.kind == TokenKind::BlockString;
    return Advance() ? v : nullptr;
  }

  const Value* ParseList(bool is_const) {
    if (!Deeper(tok_)) return nullptr;
    auto* list = New<ListValue>(Kind::ListValue, tok_);
    if (!Expect(TokenKind::BracketL)) return nullptr;
    size_t mark = stack_.size();
    // Unlike Many, this loop tests for the closing bracket first, so "[]" is a valid empty list. A
    // list cut off by the end of the source stops in ParseValue, which rejects the end token.
    while (!Skip(TokenKind::BracketR)) {
      const Value* v = ParseValue(is_const);
      if (!v) return nullptr;
      stack_.push_back(v);
    }
    if (failed_) return nullptr;
    list->values = Finish<Value>(mark);
    --depth_;
    return list;
  }

  const Value* ParseObject(bool is_const) {
    if (!Deeper(tok_)) return nullptr;
    auto* obj = New<ObjectValue>(Kind::ObjectValue, tok_);
    if (!Expect(TokenKind::BraceL)) return nullptr;
    size_t mark = stack_.size();
    // "{}" is valid here as well. Repeated field names are not checked: all of them are kept, in
    // source order.
    while (!Skip(TokenKind::BraceR)) {
      auto* field = New<ObjectField>(Kind::ObjectField, tok_);
      field->name = ParseName();
      if (failed_ || !Expect(TokenKind::Colon)) return nullptr;
      field->value = ParseValue(is_const);
      if (!field->value) return nullptr;
      stack_.push_back(field);
    }
    if (failed_) return nullptr;
    obj->fields = Finish<ObjectField>(mark);
    --depth_;
    return obj;
  }

  // Returns an empty list both when there are no directives and on failure, so callers test
  // failed_. is_const governs the arguments: it is true on type definitions, variable definitions
  // and extensions, and false inside operations and fragments.
  List<Directive> ParseDirectives(bool is_const) {
    if (tok_.kind != TokenKind::At) return {};
    size_t mark = stack_.size();
    while (tok_.kind == TokenKind::At) {
      auto* d = New<Directive>(Kind::Directive, tok_);
      if (!Advance()) return {};
      d->name = ParseName();
      if (failed_) return {};
      d->arguments = ParseArguments(is_const);
      if (failed_) return {};
      stack_.push_back(d);
    }
    return Finish<Directive>(mark);
  }

  // ---- types --------------------------------------------------------------------------------

  const Type* ParseTypeReference() {
    Token start = tok_;
    const Type* type;
    if (tok_.kind == TokenKind::BracketL) {
      if (!Deeper(tok_) || !Advance()) return nullptr;
      const Type* inner = ParseTypeReference();
      if (!inner || !Expect(TokenKind::BracketR)) return nullptr;
      // The level ends with its closing bracket, so only enclosing lists count, not neighbouring
      // ones.
      --depth_;
      auto* list = New<ListType>(Kind::ListType, start);
      list->type = inner;
      type = list;
    } else {
      type = ParseNamedType();
      if (!type) return nullptr;
    }
    if (Skip(TokenKind::Bang)) {
      if (failed_) return nullptr;
      auto* nn = New<NonNullType>(Kind::NonNullType, start);
      nn->type = type;
      return nn;
    }
    return type;
  }

  const NamedType* ParseNamedType() {
    auto* t = New<NamedType>(Kind::NamedType, tok_);
    t->name = ParseName();
    return failed_ ? nullptr : t;
  }

  // ---- type system --------------------------------------------------------------------------

  // Returns false only on failure; `out` stays nullptr when there is no description.
  bool ParseDescription(const StringValue*& out) {
    out = nullptr;
    if (tok_.kind == TokenKind::String || tok_.kind == TokenKind::BlockString) {
      out = ParseStringLiteral();
      return out != nullptr;
    }
    return true;
  }

  const Definition* ParseSchemaDefinition() {
    auto* def = New<SchemaDefinition>(Kind::SchemaDefinition, tok_);
    if (!ParseDescription(def->description) || !ExpectKeyword("schema")) return nullptr;
    def->directives = ParseDirectives(true);
    if (failed_) return nullptr;
    def->operation_types =
        Many<OperationTypeDefinition, &Parser::ParseOperationTypeDefinition>(TokenKind::BraceL, TokenKind::BraceR);
    return failed_ ? nullptr : def;
  }

  const OperationTypeDefinition* ParseOperationTypeDefinition() {
    auto* def = New<OperationTypeDefinition>(Kind::OperationTypeDefinition, tok_);
    if (!ParseOperationType(def->operation) || !Expect(TokenKind::Colon)) return nullptr;
    def->type = ParseNamedType();
    return def->type ? def : nullptr;
  }

  const Definition* ParseScalarTypeDefinition() {
    auto* def = New<ScalarTypeDefinition>(Kind::ScalarTypeDefinition, tok_);
    if (!ParseDescription(def->description) || !ExpectKeyword("scalar")) return nullptr;
    def->name = ParseName();
    if (failed_) return nullptr;
    def->directives = ParseDirectives(true);
    return failed_ ? nullptr : def;
  }

  // Accepts "implements A & B" and "implements & A & B". In "implements A B" the B is left over,
  // and Run later rejects it as the start of a definition.
  List<NamedType> ParseImplementsInterfaces() {
    if (!SkipKeyword("implements")) return {};
    if (failed_) return {};
    return DelimitedMany<NamedType, &Parser::ParseNamedType>(TokenKind::Amp);
  }

  // The whole block may be missing, but "{}" without a field is an error, as OptionalMany only
  // makes the opening brace optional.
  List<FieldDefinition> ParseFieldsDefinition() {
    return OptionalMany<FieldDefinition, &Parser::ParseFieldDefinition>(TokenKind::BraceL, TokenKind::BraceR);
  }

  // Object and interface types share one grammar and one node struct; `kind` is what tells them
  // apart later, so it has to agree with `keyword`.
  const Definition* ParseObjectTypeDefinition(Kind kind, std::string_view keyword) {
    auto* def = New<ObjectTypeDefinition>(kind, tok_);
    if (!ParseDescription(def->description) || !ExpectKeyword(keyword)) return nullptr;
    def->name = ParseName();
    if (failed_) return nullptr;
    def->interfaces = ParseImplementsInterfaces();
    if (failed_) return nullptr;
    def->directives = ParseDirectives(true);
    if (failed_) return nullptr;
    def->fields = ParseFieldsDefinition();
    return failed_ ? nullptr : def;
  }

  const FieldDefinition* ParseFieldDefinition() {
    auto* def = New<FieldDefinition>(Kind::FieldDefinition, tok_);
    if (!ParseDescription(def->description)) return nullptr;
    def->name = ParseName();
    if (failed_) return nullptr;
    def->arguments = ParseArgumentDefs();
    if (failed_ || !Expect(TokenKind::Colon)) return nullptr;
    def->type = ParseTypeReference();
    if (!def->type) return nullptr;
    def->directives = ParseDirectives(true);
    return failed_ ? nullptr : def;
  }

  List<InputValueDefinition> ParseArgumentDefs() {
    return OptionalMany<InputValueDefinition, &Parser::ParseInputValueDef>(TokenKind::ParenL, TokenKind::ParenR);
  }

  // Serves both directive and field arguments in parentheses and the fields of input types in
  // braces, which have the same form.
  const InputValueDefinition* ParseInputValueDef() {
    auto* def = New<InputValueDefinition>(Kind::InputValueDefinition, tok_);
    if (!ParseDescription(def->description)) return nullptr;
    def->name = ParseName();
    if (failed_ || !Expect(TokenKind::Colon)) return nullptr;
    def->type = ParseTypeReference();
    if (!def->type) return nullptr;
    if (Skip(TokenKind::Equals)) {
      if (failed_) return nullptr;
      def->default_value = ParseValue(true);
      if (!def->default_value) return nullptr;
    }
    def->directives = ParseDirectives(true);
    return failed_ ? nullptr : def;
  }

  // Without "=" the union has no members and is still accepted; after "=" at least one is
  // required.
  List<NamedType> ParseUnionMemberTypes() {
    if (!Skip(TokenKind::Equals)) return {};
    if (failed_) return {};
    return DelimitedMany<NamedType, &Parser::ParseNamedType>(TokenKind::Pipe);
  }

  const Definition* ParseUnionTypeDefinition() {
    auto* def = New<UnionTypeDefinition>(Kind::UnionTypeDefinition, tok_);
    if (!ParseDescription(def->description) || !ExpectKeyword("union")) return nullptr;
    def->name = ParseName();
    if (failed_) return nullptr;
    def->directives = ParseDirectives(true);
    if (failed_) return nullptr;
    def->types = ParseUnionMemberTypes();
    return failed_ ? nullptr : def;
  }

  List<EnumValueDefinition> ParseEnumValuesDefinition() {
    return OptionalMany<EnumValueDefinition, &Parser::ParseEnumValueDefinition>(TokenKind::BraceL, TokenKind::BraceR);
  }

  const EnumValueDefinition* ParseEnumValueDefinition() {
    auto* def = New<EnumValueDefinition>(Kind::EnumValueDefinition, tok_);
    if (!ParseDescription(def->description)) return nullptr;
    // ParseValue would read these three words as boolean or null values, so an enum value with
    // such a name could never be written in a document.
    if (tok_.kind >= TokenKind::Name && (tok_.value == "true" || tok_.value == "false" || tok_.value == "null")) {
      return Fail(tok_, TokenDesc(tok_) + " is reserved and cannot be used for an enum value.");
    }
    def->name = ParseName();
    if (failed_) return nullptr;
    def->directives = ParseDirectives(true);
    return failed_ ? nullptr : def;
  }

  const Definition* ParseEnumTypeDefinition() {
    auto* def = New<EnumTypeDefinition>(Kind::EnumTypeDefinition, tok_);
    if (!ParseDescription(def->description) || !ExpectKeyword("enum")) return nullptr;
    def->name = ParseName();
    if (failed_) return nullptr;
    def->directives = ParseDirectives(true);
    if (failed_) return nullptr;
    def->values = ParseEnumValuesDefinition();
    return failed_ ? nullptr : def;
  }

  List<InputValueDefinition> ParseInputFieldsDefinition() {
    return OptionalMany<InputValueDefinition, &Parser::ParseInputValueDef>(TokenKind::BraceL, TokenKind::BraceR);
  }

  const Definition* ParseInputObjectTypeDefinition() {
    auto* def = New<InputObjectTypeDefinition>(Kind::InputObjectTypeDefinition, tok_);
    if (!ParseDescription(def->description) || !ExpectKeyword("input")) return nullptr;
    def->name = ParseName();
    if (failed_) return nullptr;
    def->directives = ParseDirectives(true);
    if (failed_) return nullptr;
    def->fields = ParseInputFieldsDefinition();
    return failed_ ? nullptr : def;
  }

  const Definition* ParseDirectiveDefinition() {
    auto* def = New<DirectiveDefinition>(Kind::DirectiveDefinition, tok_);
    // The "@" is consumed separately, so the stored name does not include it.
    if (!ParseDescription(def->description) || !ExpectKeyword("directive") || !Expect(TokenKind::At)) {
      return nullptr;
    }
    def->name = ParseName();
    if (failed_) return nullptr;
    def->arguments = ParseArgumentDefs();
    if (failed_) return nullptr;
    // An optional word, as in "directive @a repeatable on FIELD | QUERY". If reading the token
    // after it fails, the flag is set all the same, and the failed_ test that follows ends the
    // parse.
    def->repeatable = SkipKeyword("repeatable");
    if (failed_ || !ExpectKeyword("on")) return nullptr;
    def->locations = DelimitedMany<Name, &Parser::ParseDirectiveLocation>(TokenKind::Pipe);
    return failed_ ? nullptr : def;
  }

  const Name* ParseDirectiveLocation() {
    Token start = tok_;
    Name n = ParseName();
    if (failed_) return nullptr;
    // The name is consumed before it is checked, hence the saved start token for the error
    // position.
    if (!IsDirectiveLocationName(n.value)) return Unexpected(start);
    // The list keeps pointers, so the local Name has to be copied into Document memory before this
    // method returns.
    auto* stored = new (doc_.Allocate(sizeof(Name), alignof(Name))) Name(n);
    return stored;
  }

  // Extensions reuse the structs of the matching definitions and differ by their Kind. The current
  // token is "extend", so the branch is chosen by the one after it.
  const Definition* ParseTypeSystemExtension() {
    const Token* keyword = Lookahead();
    if (!keyword) return nullptr;
    if (keyword->kind == TokenKind::Name) {
      std::string_view v = keyword->value;
      Token start = tok_;
      if (v == "schema") {
        auto* def = New<SchemaDefinition>(Kind::SchemaExtension, start);
        if (!ExpectKeyword("extend") || !ExpectKeyword("schema")) return nullptr;
        def->directives = ParseDirectives(true);
        if (failed_) return nullptr;
        def->operation_types = OptionalMany<OperationTypeDefinition, &Parser::ParseOperationTypeDefinition>(
            TokenKind::BraceL, TokenKind::BraceR);
        if (failed_) return nullptr;
        // An extension has to add something. "extend schema" with nothing after it fails at
        // whatever token comes next, and each branch below ends with the same kind of test.
        if (def->directives.empty() && def->operation_types.empty()) return Unexpected(tok_);
        return def;
      }
      if (v == "scalar") {
        auto* def = New<ScalarTypeDefinition>(Kind::ScalarTypeExtension, start);
        if (!ExtendHeader("scalar", def)) return nullptr;
        def->directives = ParseDirectives(true);
        if (failed_) return nullptr;
        if (def->directives.empty()) return Unexpected(tok_);
        return def;
      }
      if (v == "type" || v == "interface") {
        bool object = v == "type";
        // The node is created before ExtendHeader consumes anything, because the header stores the
        // type name in it.
        auto* def = New<ObjectTypeDefinition>(object ? Kind::ObjectTypeExtension : Kind::InterfaceTypeExtension, start);
        if (!ExtendHeader(object ? "type" : "interface", def)) return nullptr;
        def->interfaces = ParseImplementsInterfaces();
        if (failed_) return nullptr;
        def->directives = ParseDirectives(true);
        if (failed_) return nullptr;
        def->fields = ParseFieldsDefinition();
        if (failed_) return nullptr;
        if (def->interfaces.empty() && def->directives.empty() && def->fields.empty()) return Unexpected(tok_);
        return def;
      }
      if (v == "union") {
        auto* def = New<UnionTypeDefinition>(Kind::UnionTypeExtension, start);
        if (!ExtendHeader("union", def)) return nullptr;
        def->directives = ParseDirectives(true);
        if (failed_) return nullptr;
        def->types = ParseUnionMemberTypes();
        if (failed_) return nullptr;
        if (def->directives.empty() && def->types.empty()) return Unexpected(tok_);
        return def;
      }
      if (v == "enum") {
        auto* def = New<EnumTypeDefinition>(Kind::EnumTypeExtension, start);
        if (!ExtendHeader("enum", def)) return nullptr;
        def->directives = ParseDirectives(true);
        if (failed_) return nullptr;
        def->values = ParseEnumValuesDefinition();
        if (failed_) return nullptr;
        if (def->directives.empty() && def->values.empty()) return Unexpected(tok_);
        return def;
      }
      if (v == "input") {
        auto* def = New<InputObjectTypeDefinition>(Kind::InputObjectTypeExtension, start);
        if (!ExtendHeader("input", def)) return nullptr;
        def->directives = ParseDirectives(true);
        if (failed_) return nullptr;
        def->fields = ParseInputFieldsDefinition();
        if (failed_) return nullptr;
        if (def->directives.empty() && def->fields.empty()) return Unexpected(tok_);
        return def;
      }
    }
    // Covers both an unknown word and a token that is no name, and points at that token rather
    // than at "extend".
    return Unexpected(*keyword);
  }

  // "extend <keyword> <Name>"
  bool ExtendHeader(std::string_view keyword, TypeDefinition* def) {
    if (!ExpectKeyword("extend") || !ExpectKeyword(keyword)) return false;
    def->name = ParseName();
    return !failed_;
  }

  Document& doc_;
  // A reference to the caller's options, which must stay alive while the parser runs.
  const ParseOptions& opt_;
  Lexer lex_;
  Token tok_;
  // Meaningful as the next token only while has_ahead_ is true.
  Token ahead_;
  bool has_ahead_ = false;
  bool failed_ = false;
  uint32_t depth_ = 0;
  // Counts the tokens that have passed through tok_; one that was only looked at is not included
  // yet.
  uint32_t tokens_ = 0;
  uint32_t token_limit_ = 0;  // max_tokens, or the largest count when there is no limit
  bool eof_taken_back_ = false;
  ScratchStack stack_;
  GraphQLError error_;
};

}  // namespace

ParseResult Parse(std::string source, const ParseOptions& options) {
  ParseResult result;
  // At most 2147483647 bytes are accepted. A token other than the end marker takes at least one
  // byte, so the 32-bit tokens_ cannot wrap. The test comes before the Document is created, and
  // with no token to point at, the error is placed at 1:1.
  if (source.size() > UINT32_MAX / 2) {
    result.error = GraphQLError("Syntax Error: Document is too large.", {Location{1, 1}});
    result.error->WithCode(kCodeParseFailed);
    return result;
  }
  auto doc = std::make_shared<Document>(std::move(source));
  Parser parser(*doc, options);
  if (!parser.Run()) {
    // The half-built Document is dropped on return, so a failed parse never hands out a partial
    // tree.
    result.error = std::move(parser.error());
    return result;
  }
  // Handed over as a pointer to const, so callers cannot change the tree through the result.
  result.document = std::move(doc);
  return result;
}

}  // namespace platform::graphql
