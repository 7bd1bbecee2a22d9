#include "player/lingo/parser.h"

#include "player/host/symbols.h"
#include "player/lingo/chunks.h"

namespace kelvora::lingo {

namespace {

using host::FoldCase;

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string file) : t_(std::move(tokens)), file_(std::move(file)) {}

  // { NEWLINE } expr { NEWLINE } END
  ExprPtr ParseWholeExpression() {
    SkipNewlines();
    ExprPtr e = ParseExpr();
    SkipNewlines();
    if (Peek().kind != Tok::kEnd) Fail("expected the end of the text after the value");
    return e;
  }

  // script -> { NEWLINE | handler | statement NEWLINE }
  Script ParseScript() {
    Script script;
    script.file = file_;
    for (;;) {
      SkipNewlines();
      if (Peek().kind == Tok::kEnd) break;
      // ParseHandler reads its own end of line, while after a statement this loop has to do it.
      if (IsWord("on")) {
        script.handlers.push_back(ParseHandler());
      } else {
        script.topLevel.push_back(ParseStatement());
        EndOfStatement();
      }
    }
    return script;
  }

 private:
  // ------------------------------------------------------------ tokens

  const Token& Peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  const Token& Next() {
    const Token& tok = t_[pos_];
    if (pos_ + 1 < t_.size()) ++pos_;
    return tok;
  }
  bool IsWord(const char* word, size_t ahead = 0) const {
    const Token& tok = Peek(ahead);
    return tok.kind == Tok::kName && FoldCase(tok.text) == word;
  }
  bool Accept(Tok kind) {
    if (Peek().kind != kind) return false;
    Next();
    return true;
  }
  bool AcceptWord(const char* word) {
    if (!IsWord(word)) return false;
    Next();
    return true;
  }
  [[noreturn]] void Fail(const std::string& message, const Token& at) const {
    throw ParseError{message, at.line, at.column, at.kind == Tok::kEnd};
  }
  [[noreturn]] void Fail(const std::string& message) const { Fail(message, Peek()); }
  void Expect(Tok kind, const char* what) {
    if (!Accept(kind)) Fail(std::string("expected ") + what);
  }
  void ExpectWord(const char* word) {
    if (!AcceptWord(word)) Fail(std::string("expected '") + word + "'");
  }
  std::string ExpectName(const char* what) {
    if (Peek().kind != Tok::kName) Fail(std::string("expected ") + what);
    return Next().text;
  }
  void SkipNewlines() {
    while (Accept(Tok::kNewline)) {
    }
  }
  void EndOfStatement() {
    if (Peek().kind == Tok::kEnd || Accept(Tok::kNewline)) return;
    Fail("expected the end of the line");
  }
  static Where At(const Token& tok) { return Where{tok.line, tok.column}; }
  // " for the 'if' at 12:3": what a missing closer belongs to.
  static std::string Opened(const std::string& what, const Where& at) {
    return " for the " + what + " at " + std::to_string(at.line) + ":" + std::to_string(at.column);
  }
  // A block that is open: the word after its `end` ("" for a handler's),
  // what opened it and where, so a missing end names both.
  struct Opening {
    const char* endWord;
    std::string what;
    Where at;
    std::string Missing() const {
      return std::string("expected 'end") + (*endWord ? " " : "") + endWord + "'" + Opened(what, at);
    }
  };
  void ExpectEnd(const Opening& open) {
    if (!AcceptWord("end") || (*open.endWord && !AcceptWord(open.endWord))) Fail(open.Missing());
  }
  // After a comma: the list may end there (`on f a, b,`, `foo(1, 2,)`).
  bool TrailingComma(Tok closer) const {
    const Tok k = Peek().kind;
    return k == closer || k == Tok::kNewline || k == Tok::kEnd;
  }

  // ------------------------------------------------------------ handlers and blocks

  // handler -> 'on' NAME [NAME {',' NAME}] NEWLINE block 'end' [NAME]
  std::shared_ptr<Handler> ParseHandler() {
    const Token& on = Next();
    auto h = std::make_shared<Handler>();
    h->at = At(on);
    h->name = ExpectName("a handler name after 'on'");
    const bool parens = Accept(Tok::kLParen);
    if (Peek().kind == Tok::kName) {
      h->params.push_back(Next().text);
      while (Accept(Tok::kComma) && !TrailingComma(Tok::kRParen)) h->params.push_back(ExpectName("a parameter name"));
    }
    if (parens) Expect(Tok::kRParen, "')'");
    EndOfStatement();
    const Opening open{"", "handler '" + h->name + "'", h->at};
    h->body = ParseBlock({"end"}, open);
    ExpectEnd(open);
    if (Peek().kind == Tok::kName && FoldCase(Peek().text) == FoldCase(h->name)) Next();
    EndOfStatement();
    return h;
  }

  // block -> { statement NEWLINE } up to one of the closing words; what
  // opened it names it when the text ends first.
  Block ParseBlock(std::initializer_list<const char*> closers, const Opening& open) {
    Block block;
    for (;;) {
      SkipNewlines();
      if (Peek().kind == Tok::kEnd) Fail(open.Missing());
      for (const char* word : closers)
        if (IsWord(word)) return block;
      block.push_back(ParseStatement());
      EndOfStatement();
    }
  }

  // ------------------------------------------------------------ statements

  StmtPtr NewStmt(Stmt::Kind kind, const Token& at) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->at = At(at);
    return s;
  }

  // Picks the rule by the first word; a word that is no keyword falls through to
  // ParseCallOrAssignment. The line end after the statement is left to the caller, because a
  // one-line `if` may go on with `else`.
  StmtPtr ParseStatement() {
    Nesting nest(*this);
    const Token& first = Peek();
    if (IsWord("put")) return ParsePut();
    if (IsWord("global")) return ParseGlobal();
    // A property declaration has the same shape as a global one, so only the kind of the node is
    // changed afterwards.
    if (IsWord("property")) {
      auto s = ParseGlobal();
      s->kind = Stmt::kProperty;
      return s;
    }
    if (IsWord("set")) return ParseSet();
    if (IsWord("if")) return ParseIf();
    if (IsWord("repeat")) return ParseRepeat();
    if (IsWord("case")) return ParseCase();
    // Without a name after it, as in `delete(x)`, the word is read as an ordinary call.
    if (IsWord("delete") && Peek(1).kind == Tok::kName) return ParseDelete();
    if (IsWord("exit")) {
      Next();
      if (AcceptWord("repeat")) return NewStmt(Stmt::kExitRepeat, first);
      return NewStmt(Stmt::kReturn, first);  // `exit` leaves the handler
    }
    if (IsWord("next")) {
      Next();
      ExpectWord("repeat");
      return NewStmt(Stmt::kNextRepeat, first);
    }
    if (IsWord("return")) {
      Next();
      auto s = NewStmt(Stmt::kReturn, first);
      if (!AtStatementEnd()) s->value = ParseExpr();
      return s;
    }
    if (IsWord("on") || IsWord("end") || IsWord("else") || IsWord("otherwise"))
      Fail("'" + first.text + "' is out of place here");
    return ParseCallOrAssignment();
  }

  // `else` counts as an end so that in `if a then return else b` the return carries no value, and
  // a command before `else` takes no arguments.
  bool AtStatementEnd() const {
    const Tok k = Peek().kind;
    return k == Tok::kNewline || k == Tok::kEnd || IsWord("else");
  }

  // put -> 'put' expr
  // put -> 'put' expr [('into' | 'after' | 'before') target]
  StmtPtr ParsePut() {
    const Token& put = Next();
    ExprPtr value = ParseExpr();
    // ParseExpr stops in front of these words because they are no operators. With none of them the
    // statement is a plain `put`.
    for (const char* where : {"into", "after", "before"})
      if (AcceptWord(where)) {
        auto s = NewStmt(Stmt::kPutInto, put);
        s->name = where;
        s->value = std::move(value);
        s->target = ParsePostfix();
        CheckChangeable(*s->target);
        return s;
      }
    auto s = NewStmt(Stmt::kPut, put);
    s->value = std::move(value);
    return s;
  }

  // A chunk of something that can be assigned to, or that itself.
  void CheckChangeable(const Expr& target) const {
    // items[2] of a chunk is the text it is taken from. For `char 1 of word 2 of s` the loop steps
    // from the char chunk to the word chunk to `s`, and `s` is what must be assignable.
    // CheckAssignable sends chunks back here, but the two cannot loop, as what is passed on is no
    // longer a chunk.
    const Expr* e = &target;
    while (e->kind == Expr::kChunk) e = e->items[2].get();
    CheckAssignable(*e);
  }

  // delete -> 'delete' chunk
  StmtPtr ParseDelete() {
    auto s = NewStmt(Stmt::kDelete, Next());
    s->target = ParsePostfix();
    if (s->target->kind != Expr::kChunk)
      throw ParseError{"delete takes a chunk, as in delete char 1 of s", s->target->at.line, s->target->at.column, false};
    CheckChangeable(*s->target);
    return s;
  }

  // case -> 'case' expr 'of' NEWLINE { label {',' label} ':' [statement] NEWLINE block }
  //         ['otherwise' [':'] [statement] NEWLINE block] 'end' 'case'
  StmtPtr ParseCase() {
    auto s = NewStmt(Stmt::kCase, Next());
    const Opening open{"case", "'case'", s->at};
    s->cond = ParseExpr();
    ExpectWord("of");
    EndOfStatement();
    Block* into = nullptr;
    for (;;) {
      SkipNewlines();
      if (Peek().kind == Tok::kEnd) Fail(open.Missing());
      if (IsWord("end")) break;
      if (AcceptWord("otherwise")) {
        Accept(Tok::kColon);
        into = &s->orElse;
        if (Peek().kind == Tok::kNewline) continue;
      } else if (std::vector<ExprPtr> labels; Labels(&labels)) {
        s->clauses.push_back(Stmt::Clause{std::move(labels), {}});
        into = &s->clauses.back().body;
        if (Peek().kind == Tok::kNewline) continue;
      }
      if (!into) Fail("expected a value and ':' to start a case");
      into->push_back(ParseStatement());
      EndOfStatement();
    }
    ExpectEnd(open);
    return s;
  }

  // label {',' label} ':' at the start of a line; false (nothing read)
  // when the line is a statement instead.
  bool Labels(std::vector<ExprPtr>* labels) {
    // Nearly every line of a case is tried as a label first. `put x` reads `put` as a value, finds
    // neither ',' nor ':' after it, and is rewound to be read as a statement.
    const size_t start = pos_;
    const int depth = depth_;
    try {
      labels->push_back(ParseExpr());
      while (Accept(Tok::kComma)) labels->push_back(ParseExpr());
      if (Accept(Tok::kColon)) return true;
    } catch (const ParseError&) {
    }
    pos_ = start;
    // Needed besides the destructors: when Nesting's constructor throws, its destructor does not
    // run, and the count it had raised would stay raised.
    depth_ = depth;
    labels->clear();
    return false;
  }

  // global -> 'global' NAME {',' NAME}   (and property, the same way)
  StmtPtr ParseGlobal() {
    const Token& keyword = Next();
    auto s = NewStmt(Stmt::kGlobal, keyword);
    s->names.push_back(ExpectName(("a name after '" + FoldCase(keyword.text) + "'").c_str()));
    while (Accept(Tok::kComma) && !TrailingComma(Tok::kNewline)) s->names.push_back(ExpectName("a variable name"));
    return s;
  }

  // set -> 'set' target ('=' | 'to') expr
  StmtPtr ParseSet() {
    auto s = NewStmt(Stmt::kAssign, Next());
    // ParsePostfix rather than ParseExpr, which would take the `=` of `set x = 5` for a
    // comparison.
    s->target = ParsePostfix();
    CheckAssignable(*s->target);
    if (!Accept(Tok::kEq) && !AcceptWord("to")) Fail("expected '=' or 'to'");
    s->value = ParseExpr();
    return s;
  }

  // Names, properties, indexed elements and `the` properties can be assigned to; a chunk can if
  // the text under it can. A call or a literal is refused here, at parse time.
  void CheckAssignable(const Expr& target) const {
    if (target.kind == Expr::kChunk) return CheckChangeable(target);
    if (target.kind != Expr::kName && target.kind != Expr::kProperty && target.kind != Expr::kIndex &&
        target.kind != Expr::kThe)
      throw ParseError{"this cannot be assigned to", target.at.line, target.at.column, false};
  }

  // if -> 'if' expr 'then' ( statement [['NEWLINE'] 'else' statement]
  //                        | NEWLINE block ['else' (if | NEWLINE block)] 'end' 'if' )
  StmtPtr ParseIf() {
    auto s = NewStmt(Stmt::kIf, Next());
    s->cond = ParseExpr();
    SkipNewlinesBefore("then");
    ExpectWord("then");
    if (Peek().kind != Tok::kNewline) {
      s->body.push_back(ParseStatement());
      // A one-line if may take an else on its own line or the same one.
      if (IsWord("else") || (Peek().kind == Tok::kNewline && IsWord("else", 1))) {
        Accept(Tok::kNewline);
        ParseElse(*s, /*oneLine=*/true);
      }
      return s;
    }
    s->body = ParseBlock({"end", "else"}, IfOpening(*s));
    if (IsWord("else")) {
      ParseElse(*s, false);
      return s;
    }
    ExpectEnd(IfOpening(*s));
    return s;
  }

  void ParseElse(Stmt& s, bool oneLine) {
    ExpectWord("else");
    if (IsWord("if")) {
      s.orElse.push_back(ParseIf());  // closes the whole chain with its own `end if`
      return;
    }
    if (Peek().kind != Tok::kNewline) {
      s.orElse.push_back(ParseStatement());
      if (!oneLine) {
        // `else statement` inside a multi-line if still closes with end if
        EndOfStatement();
        Block rest = ParseBlock({"end"}, IfOpening(s));
        for (auto& st : rest) s.orElse.push_back(std::move(st));
        ExpectEnd(IfOpening(s));
      }
      return;
    }
    s.orElse = ParseBlock({"end"}, IfOpening(s));
    ExpectEnd(IfOpening(s));
  }
  static Opening IfOpening(const Stmt& s) { return {"if", "'if'", s.at}; }

  // Skips nothing unless the word really follows, so a missing word is reported at the line break
  // and not further down.
  void SkipNewlinesBefore(const char* word) {
    size_t ahead = 0;
    while (Peek(ahead).kind == Tok::kNewline) ++ahead;
    if (ahead && IsWord(word, ahead)) SkipNewlines();
  }

  // repeat -> 'repeat' 'while' expr NEWLINE block 'end' 'repeat'
  //         | 'repeat' 'with' NAME '=' expr ['down'] 'to' expr NEWLINE block 'end' 'repeat'
  //         | 'repeat' 'with' NAME 'in' expr NEWLINE block 'end' 'repeat'
  StmtPtr ParseRepeat() {
    const Token& start = Next();
    StmtPtr s;
    if (AcceptWord("while")) {
      s = NewStmt(Stmt::kRepeatWhile, start);
      s->cond = ParseExpr();
    } else if (AcceptWord("with")) {
      const std::string name = ExpectName("a variable name after 'repeat with'");
      if (AcceptWord("in")) {
        s = NewStmt(Stmt::kRepeatIn, start);
        s->value = ParseExpr();
      } else {
        s = NewStmt(Stmt::kRepeatRange, start);
        Expect(Tok::kEq, "'=' or 'in'");
        s->from = ParseExpr();
        if (AcceptWord("down")) s->down = true;
        ExpectWord("to");
        s->limit = ParseExpr();
      }
      s->name = name;
    } else {
      Fail("expected 'while' or 'with' after 'repeat'");
    }
    EndOfStatement();
    const Opening open{"repeat", "'repeat'", s->at};
    s->body = ParseBlock({"end"}, open);
    ExpectEnd(open);
    return s;
  }

  // call-or-assignment -> target '=' expr | NAME [arg {',' arg}] | expr
  StmtPtr ParseCallOrAssignment() {
    const Token& first = Peek();
    // A statement starts with a name, or with a parenthesised expression
    // whose method it calls: `(the stage).image.fill(...)`.
    if (first.kind != Tok::kName && first.kind != Tok::kLParen) Fail("expected a statement");
    ExprPtr e = ParsePostfix();
    if (Accept(Tok::kEq)) {
      CheckAssignable(*e);
      auto s = NewStmt(Stmt::kAssign, first);
      s->target = std::move(e);
      s->value = ParseExpr();
      return s;
    }
    auto s = NewStmt(Stmt::kExpr, first);
    if (e->kind == Expr::kName) {
      // A command: a handler called without parentheses, `alert "hi"`.
      auto call = NewExpr(Expr::kCall, first);
      call->name = e->name;
      if (!AtStatementEnd()) {
        call->items.push_back(ParseExpr());
        while (Accept(Tok::kComma) && !TrailingComma(Tok::kNewline)) call->items.push_back(ParseExpr());
      }
      s->value = std::move(call);
      return s;
    }
    if (e->kind != Expr::kCall && e->kind != Expr::kMethod) Fail("expected a statement", first);
    s->value = std::move(e);
    return s;
  }

  // ------------------------------------------------------------ expressions

  ExprPtr NewExpr(Expr::Kind kind, const Token& at) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->at = At(at);
    return e;
  }
  // The left operand is items[0] and the right one items[1]; the node's place is that of the
  // operator. Callers loop and pass the tree so far as the left side, so `a - b - c` becomes `(a -
  // b) - c`.
  ExprPtr Binary(const Token& at, Op op, ExprPtr l, ExprPtr r) {
    auto e = NewExpr(Expr::kBinary, at);
    e->op = op;
    e->items.push_back(std::move(l));
    e->items.push_back(std::move(r));
    return e;
  }

  // Expressions (and blocks) nest at most this deep, so a parse of any
  // text ends without running out of stack.
  static constexpr int kDeepestNesting = 200;
  // Counts one level for as long as it lives, so a method holds one as a local while it recurses.
  // A pair of parentheses costs two levels, one in ParseExpr and one in ParseUnary: through
  // ParseWholeExpression a number inside 99 pairs reaches exactly 200 and parses, and 100 pairs
  // fail.
  struct Nesting {
    Parser& p;
    explicit Nesting(Parser& parser) : p(parser) {
      if (++p.depth_ > kDeepestNesting) p.Fail("this nests too deeply");
    }
    ~Nesting() { --p.depth_; }
  };

  // Each level of brackets or parentheses passes ParseUnary once, which
  // counts it.
  ExprPtr ParseExpr() { return ParseOr(); }

  // or -> and {'or' and}
  ExprPtr ParseOr() {
    ExprPtr l = ParseAnd();
    while (IsWord("or")) {
      const Token& op = Next();
      l = Binary(op, Op::kOr, std::move(l), ParseAnd());
    }
    return l;
  }

  // and -> comparison {'and' comparison}
  ExprPtr ParseAnd() {
    ExprPtr l = ParseComparison();
    while (IsWord("and")) {
      const Token& op = Next();
      l = Binary(op, Op::kAnd, std::move(l), ParseComparison());
    }
    return l;
  }

  // comparison -> concat {('=' | '<>' | '<' | '<=' | '>' | '>=' | 'contains' | 'starts') concat}
  ExprPtr ParseComparison() {
    // All comparisons share one level and group from the left, so `1 < 2 < 3` compares the result
    // of `1 < 2` with 3. They bind looser than `&`: `a & b = c` compares the joined text with c.
    ExprPtr l = ParseConcat();
    for (;;) {
      const Token& op = Peek();
      if (IsWord("contains") || IsWord("starts")) {
        Next();
        l = Binary(op, FoldCase(op.text) == "contains" ? Op::kContains : Op::kStarts, std::move(l), ParseConcat());
        continue;
      }
      if (op.kind != Tok::kEq && op.kind != Tok::kNe && op.kind != Tok::kLt && op.kind != Tok::kLe &&
          op.kind != Tok::kGt && op.kind != Tok::kGe)
        return l;
      Next();
      const Op which = op.kind == Tok::kEq   ? Op::kEqual
                       : op.kind == Tok::kNe ? Op::kNotEqual
                       : op.kind == Tok::kLt ? Op::kLess
                       : op.kind == Tok::kLe ? Op::kLessOrEqual
                       : op.kind == Tok::kGt ? Op::kGreater
                                             : Op::kGreaterOrEqual;
      l = Binary(op, which, std::move(l), ParseConcat());
    }
  }

  // concat -> sum {('&' | '&&') sum}
  ExprPtr ParseConcat() {
    // Looser than `+`, so `"n" & 1 + 2` adds first and then joins.
    ExprPtr l = ParseSum();
    while (Peek().kind == Tok::kAmp || Peek().kind == Tok::kAmpAmp) {
      const Token& op = Next();
      l = Binary(op, op.kind == Tok::kAmp ? Op::kConcat : Op::kConcatWithSpace, std::move(l), ParseSum());
    }
    return l;
  }

  // sum -> product {('+' | '-') product}
  ExprPtr ParseSum() {
    ExprPtr l = ParseProduct();
    while (Peek().kind == Tok::kPlus || Peek().kind == Tok::kMinus) {
      const Token& op = Next();
      l = Binary(op, op.kind == Tok::kPlus ? Op::kAdd : Op::kSubtract, std::move(l), ParseProduct());
    }
    return l;
  }

  // product -> unary {('*' | '/' | 'mod') unary}
  ExprPtr ParseProduct() {
    ExprPtr l = ParseUnary();
    while (Peek().kind == Tok::kStar || Peek().kind == Tok::kSlash || IsWord("mod")) {
      const Token& op = Next();
      l = Binary(op, op.kind == Tok::kStar ? Op::kMultiply : op.kind == Tok::kSlash ? Op::kDivide : Op::kMod, std::move(l),
                 ParseUnary());
    }
    return l;
  }

  // unary -> ('-' | 'not') unary | postfix
  ExprPtr ParseUnary() {
    // Signs and `not` bind tighter than any binary operator but looser than postfix: `-a.b`
    // negates the property, and `not x = 1` is read as `(not x) = 1`.
    Nesting nest(*this);
    if (Peek().kind == Tok::kMinus || IsWord("not")) {
      const Token& op = Next();
      auto e = NewExpr(Expr::kUnary, op);
      e->op = op.kind == Tok::kMinus ? Op::kNegate : Op::kNot;
      e->items.push_back(ParseUnary());
      return e;
    }
    // A leading plus changes nothing and leaves no node.
    if (Peek().kind == Tok::kPlus) Next();
    return ParsePostfix();
  }

  // postfix -> primary { '.' NAME ['(' args ')'] | '[' expr ']' }
  ExprPtr ParsePostfix() {
    ExprPtr e = ParsePrimary();
    for (;;) {
      if (Peek().kind == Tok::kDot) {
        const Token& dot = Next();
        const std::string name = ExpectName("a property or method name after '.'");
        if (Peek().kind == Tok::kLParen) {
          const Token& open = Next();
          auto m = NewExpr(Expr::kMethod, dot);
          m->name = name;
          m->items.push_back(std::move(e));
          ParseArguments(*m, open);
          e = std::move(m);
        } else {
          auto p = NewExpr(Expr::kProperty, dot);
          p->name = name;
          p->items.push_back(std::move(e));
          e = std::move(p);
        }
      } else if (Peek().kind == Tok::kLBracket) {
        const Token& bracket = Next();
        auto ix = NewExpr(Expr::kIndex, bracket);
        ix->items.push_back(std::move(e));
        ix->items.push_back(ParseExpr());
        if (!Accept(Tok::kRBracket)) Fail("expected ']'" + Opened("'['", At(bracket)));
        e = std::move(ix);
      } else {
        return e;
      }
    }
  }

  // args -> [expr {',' expr}] ')'   (after the '(')
  void ParseArguments(Expr& call, const Token& open) {
    if (Accept(Tok::kRParen)) return;
    for (;;) {
      call.items.push_back(ParseExpr());
      if (Accept(Tok::kRParen)) return;
      if (!Accept(Tok::kComma)) Fail("expected ',' or ')'" + Opened("'('", At(open)));
      if (Accept(Tok::kRParen)) return;  // a trailing comma
    }
  }

  // primary -> INTEGER | FLOAT | STRING | SYMBOL | list | '(' expr ')'
  //          | 'the' NAME | 'xtra' STRING | NAME ['(' args ')']
  ExprPtr ParsePrimary() {
    const Token& tok = Peek();
    switch (tok.kind) {
      case Tok::kInteger: {
        Next();
        auto e = NewExpr(Expr::kLiteral, tok);
        e->value = int32_t(tok.integer);
        return e;
      }
      case Tok::kFloat: {
        Next();
        auto e = NewExpr(Expr::kLiteral, tok);
        e->value = tok.number;
        return e;
      }
      case Tok::kString: {
        Next();
        auto e = NewExpr(Expr::kLiteral, tok);
        e->value = host::MakeString(tok.text);
        return e;
      }
      case Tok::kSymbol: {
        Next();
        auto e = NewExpr(Expr::kCall, tok);  // made a symbol when run: symbols belong to the host
        e->name = "symbol";
        auto text = NewExpr(Expr::kLiteral, tok);
        text->value = host::MakeString(tok.text);
        e->items.push_back(std::move(text));
        return e;
      }
      case Tok::kLBracket: return ParseList();
      case Tok::kLParen: {
        Next();
        ExprPtr e = ParseExpr();
        if (!Accept(Tok::kRParen)) Fail("expected ')'" + Opened("'('", At(tok)));
        return e;
      }
      case Tok::kName: break;
      case Tok::kEnd: Fail("the text ends in the middle of an expression");
      default: Fail("expected a value, found '" + tok.text + "'");
    }
    const std::string word = FoldCase(tok.text);
    if (ChunkKind kind; ChunkOf(word, &kind) && word == ChunkName(kind))
      if (ExprPtr chunk = Chunk(tok, kind)) return chunk;
    Next();
    if (word == "the") {
      if (ExprPtr chunk = TheChunk(tok)) return chunk;
      auto e = NewExpr(Expr::kThe, tok);
      e->name = FoldCase(ExpectName("a property name after 'the'"));
      // `the long time`, `the abbrev date`: one property of two words.
      if (e->name == "abbrev" || e->name == "abbreviated") e->name = "abbr";
      if ((e->name == "long" || e->name == "short" || e->name == "abbr") && (IsWord("time") || IsWord("date")))
        e->name += FoldCase(Next().text);
      // `the sqrt of 9`, `the count of l`, `the locH of p`: a call of one
      // argument or a property of a value, told apart when it runs.
      else if (AcceptWord("of"))
        e->items.push_back(ParseUnary());
      return e;
    }
    if ((word == "xtra" || word == "script") && Peek().kind == Tok::kString) {
      auto e = NewExpr(Expr::kCall, tok);
      e->name = word;
      auto name = NewExpr(Expr::kLiteral, Peek());
      name->value = host::MakeString(Next().text);
      e->items.push_back(std::move(name));
      return e;
    }
    if (Peek().kind == Tok::kLParen) {
      const Token& open = Next();
      auto e = NewExpr(Expr::kCall, tok);
      e->name = tok.text;
      ParseArguments(*e, open);
      return e;
    }
    auto e = NewExpr(Expr::kName, tok);
    e->name = tok.text;
    return e;
  }

  // chunk -> ('char' | 'word' | 'item' | 'line') sum ['to' sum] 'of' postfix
  // Null, nothing read, when the word starts no chunk (a variable named
  // line, say).
  ExprPtr Chunk(const Token& tok, ChunkKind kind) {
    // Chunks can nest through ParsePostfix without passing ParseUnary, as in `char 1 of word 2 of
    // s`, so they need a level of their own.
    Nesting nest(*this);
    const size_t start = pos_;
    const int depth = depth_;
    try {
      Next();
      auto e = NewExpr(Expr::kChunk, tok);
      e->name = ChunkName(kind);
      // The items are the first position, the last one or null, and the text. ParseSum leaves `to`
      // and `of` unread, and ParsePostfix keeps the text short: `char 1 of s & "x"` joins "x" to
      // the chunk.
      e->items.push_back(ParseSum());
      e->items.push_back(AcceptWord("to") ? ParseSum() : nullptr);
      if (AcceptWord("of")) {
        e->items.push_back(ParsePostfix());
        return e;
      }
    } catch (const ParseError&) {
    }
    // With a variable named line, `line + 1` gets here: `+ 1` is read as a position, no `of`
    // follows, and the word has to be read again as a name.
    pos_ = start;
    depth_ = depth;
    return nullptr;
  }

  // After 'the': 'number' 'of' chunks ('in' | 'of') postfix, or 'last'
  // chunk 'of' postfix; null (nothing read) otherwise.
  ExprPtr TheChunk(const Token& the) {
    Nesting nest(*this);
    ChunkKind kind;
    if (IsWord("number") && IsWord("of", 1) && Peek(2).kind == Tok::kName && ChunkOf(FoldCase(Peek(2).text), &kind) &&
        (IsWord("in", 3) || IsWord("of", 3))) {
      // Steps over `number`, `of`, the chunk word and `in` or `of`, all checked above. From here
      // on the reading is settled, so an error in the text is reported and not undone.
      Next(), Next(), Next(), Next();
      auto e = NewExpr(Expr::kChunkCount, the);
      e->name = ChunkName(kind);
      e->items.push_back(ParsePostfix());
      return e;
    }
    if (IsWord("last") && Peek(1).kind == Tok::kName && ChunkOf(FoldCase(Peek(1).text), &kind) && IsWord("of", 2)) {
      Next(), Next(), Next();
      auto e = NewExpr(Expr::kChunk, the);
      e->name = ChunkName(kind);
      // Two null positions mark the last chunk. Chunk itself cannot produce this, as it stores a
      // null only for the second one.
      e->items.push_back(nullptr);
      e->items.push_back(nullptr);
      e->items.push_back(ParsePostfix());
      return e;
    }
    return nullptr;
  }

  // list -> '[' ']' | '[' ':' ']' | '[' expr {',' expr} ']' | '[' prop ':' expr {',' prop ':' expr} ']'
  ExprPtr ParseList() {
    const Token& open = Next();
    if (Accept(Tok::kRBracket)) return NewExpr(Expr::kList, open);
    if (Peek().kind == Tok::kColon && Peek(1).kind == Tok::kRBracket) {
      Next();
      Next();
      return NewExpr(Expr::kPropList, open);
    }
    ExprPtr first = PropertyKey();
    if (Accept(Tok::kColon)) {
      auto e = NewExpr(Expr::kPropList, open);
      e->items.push_back(std::move(first));
      e->items.push_back(ParseExpr());
      while (Accept(Tok::kComma)) {
        e->items.push_back(PropertyKey());
        Expect(Tok::kColon, "':' in a property list");
        e->items.push_back(ParseExpr());
      }
      if (!Accept(Tok::kRBracket)) Fail("expected ']'" + Opened("'['", At(open)));
      return e;
    }
    auto e = NewExpr(Expr::kList, open);
    e->items.push_back(std::move(first));
    while (Accept(Tok::kComma)) e->items.push_back(ParseExpr());
    if (!Accept(Tok::kRBracket)) Fail("expected ']'" + Opened("'['", At(open)));
    return e;
  }

  // A property's key: a bare word before ':' is its symbol (`[energy: 10]`
  // is `[#energy: 10]`), anything else an expression.
  ExprPtr PropertyKey() {
    if (Peek().kind == Tok::kName && Peek(1).kind == Tok::kColon) {
      const Token& word = Next();
      auto e = NewExpr(Expr::kCall, word);
      e->name = "symbol";
      auto text = NewExpr(Expr::kLiteral, word);
      text->value = host::MakeString(word.text);
      e->items.push_back(std::move(text));
      return e;
    }
    return ParseExpr();
  }

  // Must stay unchanged during the parse, since references to its tokens are held across calls.
  std::vector<Token> t_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string file_;
};

}  // namespace

// The whole text is lexed before parsing starts, so a LexError anywhere in it comes before any
// ParseError. Both pass through to the caller.
Script Parse(const std::string& text, const std::string& file) {
  Parser parser(Lex(text), file);
  return parser.ParseScript();
}

// For a text that is one value: line breaks around it are allowed, but anything else after it is
// an error.
ExprPtr ParseExpression(const std::string& text, const std::string& file) {
  Parser parser(Lex(text), file);
  return parser.ParseWholeExpression();
}

}  // namespace kelvora::lingo
