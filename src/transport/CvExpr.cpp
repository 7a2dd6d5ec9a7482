/*
 * Parses a mask expression once into an immutable, typed syntax tree, then evaluates that tree
 * against each file's name and facts. TParser reads one token ahead and checks operand types while
 * it builds nodes, so Eval never meets a type mismatch. Nesting and tree-depth limits bound the
 * recursion of both steps. TCvExpression holds the root in a shared_ptr, so copies share one tree.
 * Each Evaluate call builds a fresh context, which caches CurrentTime for that call. The date
 * helpers convert between Unix seconds and day-count date values.
 */
#include "transport/CvExpr.h"
// Recursive-descent parser and tree evaluator for mask expressions. Accepts, for example:
//
//   FileSize >= 1024 and not (FileName like "*.tmp") or FileMTime > CurrentTime - 0.5
//
// Grammar (keywords and variable names ignore letter case):
//   or      := and { ("or" | "||") and }
//   and     := not { ("and" | "&&") not }
//   not     := ("not" | "!") not | compare
//   compare := sum [ ("=" | "==" | "<>" | "!=" | "<" | "<=" | ">" | ">=" | "like") sum ]
//   sum     := product { ("+" | "-") product }
//   product := unary { ("*" | "/") unary }
//   unary   := "-" unary | primary
//   primary := number | 'string' | "string" | true | false | variable | "(" or ")"
// Strings double their own quote to contain it ('it''s'). Variables: CurrentTime, FileName,
// FileSize, FileCTime, FileMTime.

#include "transport/CvMask.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

// Bounds that keep hostile input from exhausting the stack while parsing, evaluating or freeing.
constexpr int kMaxNesting = 64;     // parentheses, "not" and unary "-" open at one time
// Make enforces this limit. It catches left-deep chains such as 1+1+1+… that open no parentheses,
// because each binary "+" adds a level. "and"/"or" chains stay flat and add only one level.
constexpr int kMaxTreeDepth = 256;  // levels of the syntax tree, long operator chains included

// The static type of every node, fixed at parse time; Eval trusts it without checking.
enum class TType { Bool, Number, String };

const char* TypeName(TType t) {
  switch (t) {
    case TType::Bool: return "Boolean";
    case TType::Number: return "number";
    case TType::String: return "string";
  }
  return "?";
}

// Each name maps to one fixed type in ParsePrimary: FileName is a String, and the others are
// Numbers.
enum class TVar { CurrentTime, FileName, FileSize, FileCTime, FileMTime };

// Eval answers the leaf, Not, Neg, And and Or cases first. Every later operator has exactly two
// kids, which Eval evaluates before it applies the operator.
enum class TOp {
  NumLit,
  StrLit,
  BoolLit,
  Var,  // leaves
  Not,
  Neg,  // unary
  And,
  Or,  // n-ary, short-circuit
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Like,  // comparisons
  Add,
  Sub,
  Mul,
  Div,
  Concat  // arithmetic and string joining
};

// Folds only ASCII letters. It is true only when both strings have the same length: "OR" matches
// "or", but "ore" fails because i stops at 2 while a.size() is 3.
bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

// Which value field applies depends on Op. Kids stay empty for leaves, hold one operand for Not
// and Neg, two for comparisons and arithmetic, and two or more for And and Or.
struct TCvExpression::TNode {
  TOp Op = TOp::NumLit;
  TType Type = TType::Bool;
  double Num = 0;                                  // NumLit
  std::string Str;                                 // StrLit
  bool Bool = false;                               // BoolLit
  TVar Var = TVar::FileName;                       // Var
  std::vector<std::unique_ptr<const TNode>> Kids;  // operands in order
  // A leaf keeps 1; Make sets this to one more than the deepest kid.
  int Depth = 1;                                   // levels of the subtree rooted here
};

namespace {

using TNode = TCvExpression::TNode;
using TNodePtr = std::unique_ptr<const TNode>;

enum class TTok { Number, String, Ident, Punct, End };

struct TToken {
  TTok Kind = TTok::End;
  std::string Text;  // identifier, punctuation, or the string's contents
  double Num = 0;    // Number
  size_t Pos = 0;    // 1-based position in the expression text
};

// FTok always holds the next unconsumed token. Each Parse* method starts at its first token and
// returns with FTok on the token after what it consumed. Every error throws through Fail, so no
// partly built tree escapes.
class TParser {
public:
  explicit TParser(const std::string& text) : FText(text) { Next(); }

  // "FileSize" alone parses but fails here as "the result is a number". "a = b c" fails on the
  // leftover token c.
  TNodePtr ParseAll() {
    TNodePtr root = ParseOr();
    if (FTok.Kind != TTok::End) Fail(FTok.Pos, "unexpected \"" + FTok.Text + "\"");
    if (root->Type != TType::Bool)
      Fail(1, std::string("the result is a ") + TypeName(root->Type) + ", not a Boolean value");
    return root;
  }

private:
  // Positions are 1-based byte offsets; the end-of-text token reports size + 1.
  [[noreturn]] void Fail(size_t pos, const std::string& what) const {
    // Long texts are cut in the message; the position still locates the fault.
    const std::string shown = FText.size() <= 200 ? FText : FText.substr(0, 200) + "...";
    throw ECvExprError("Invalid expression \"" + shown + "\" at position " + std::to_string(pos) + ": " + what);
  }

  std::string Describe(const TToken& t) const {
    switch (t.Kind) {
      case TTok::End: return "end of expression";
      case TTok::String: return "string '" + t.Text + "'";
      default: return "\"" + t.Text + "\"";
    }
  }

  // Produces exactly one token per call and leaves FPos just past it. Keywords come back as plain
  // identifiers, and IsWord tells them apart later.
  void Next() {
    const std::string& s = FText;
    while (FPos < s.size() && (s[FPos] == ' ' || s[FPos] == '\t' || s[FPos] == '\r' || s[FPos] == '\n')) ++FPos;
    FTok = TToken{};
    FTok.Pos = FPos + 1;
    if (FPos >= s.size()) return;
    char c = s[FPos];
    if (c >= '0' && c <= '9') {
      size_t start = FPos;
      while (FPos < s.size() && s[FPos] >= '0' && s[FPos] <= '9') ++FPos;
      // A point counts only when a digit follows it. "1." yields the number 1, and "." then fails
      // as an unexpected character.
      if (FPos + 1 < s.size() && s[FPos] == '.' && s[FPos + 1] >= '0' && s[FPos + 1] <= '9') {
        ++FPos;
        while (FPos < s.size() && s[FPos] >= '0' && s[FPos] <= '9') ++FPos;
      }
      // The exponent is taken only when a digit follows the "e" or the sign. "2e" reads 2 and
      // leaves "e" as an identifier, while "1e400" fails in from_chars as out of range.
      if (FPos < s.size() && (s[FPos] == 'e' || s[FPos] == 'E')) {
        size_t p = FPos + 1;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        if (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          FPos = p;
          while (FPos < s.size() && s[FPos] >= '0' && s[FPos] <= '9') ++FPos;
        }
      }
      FTok.Kind = TTok::Number;
      FTok.Text = s.substr(start, FPos - start);
      auto res = std::from_chars(s.data() + start, s.data() + FPos, FTok.Num);
      if (res.ec != std::errc() || !std::isfinite(FTok.Num)) Fail(FTok.Pos, "number out of range");
      return;
    }
    // A string has no escapes. The other quote kind is an ordinary character, and a doubled quote
    // of the same kind gives one quote, so 'it''s' yields it's.
    if (c == '\'' || c == '"') {
      ++FPos;
      std::string value;
      for (;;) {
        if (FPos >= s.size()) Fail(FTok.Pos, "string without closing quote");
        if (s[FPos] == c) {
          if (FPos + 1 < s.size() && s[FPos + 1] == c) {
            value += c;
            FPos += 2;
            continue;
          }
          ++FPos;
          break;
        }
        value += s[FPos++];
      }
      FTok.Kind = TTok::String;
      FTok.Text = std::move(value);
      return;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
      size_t start = FPos;
      while (FPos < s.size() && ((s[FPos] >= 'A' && s[FPos] <= 'Z') || (s[FPos] >= 'a' && s[FPos] <= 'z') ||
                                 (s[FPos] >= '0' && s[FPos] <= '9') || s[FPos] == '_'))
        ++FPos;
      FTok.Kind = TTok::Ident;
      FTok.Text = s.substr(start, FPos - start);
      return;
    }
    // These are tried before the single characters, so "<=" is never split into "<" and "=". A
    // second-to-last byte compares against a one-byte substring and does not match.
    static const char* const kTwoChar[] = {"<=", ">=", "<>", "!=", "==", "&&", "||"};
    for (const char* op : kTwoChar) {
      if (s.compare(FPos, 2, op) == 0) {
        FTok.Kind = TTok::Punct;
        FTok.Text = op;
        FPos += 2;
        return;
      }
    }
    // Characters outside this set, such as "." or ",", fall through to the error below.
    if (std::string("()=<>+-*/!").find(c) != std::string::npos) {
      FTok.Kind = TTok::Punct;
      FTok.Text = std::string(1, c);
      ++FPos;
      return;
    }
    // Show a whole UTF-8 sequence rather than a lone lead byte.
    size_t len = 1;
    while (FPos + len < s.size() && (static_cast<unsigned char>(s[FPos + len]) & 0xC0) == 0x80 && len < 4) ++len;
    Fail(FTok.Pos, "unexpected character \"" + s.substr(FPos, len) + "\"");
  }

  bool IsPunct(const char* p) const { return FTok.Kind == TTok::Punct && FTok.Text == p; }
  bool IsWord(const char* w) const { return FTok.Kind == TTok::Ident && EqualNoCase(FTok.Text, w); }

  // Depth example: a single leaf is 1, and "1+2" is 2. Each further "+" adds 1, so the 256th
  // chained "+" gives 257 and fails.
  TNodePtr Make(TOp op, TType type, std::vector<TNodePtr> kids, size_t pos) {
    auto n = std::make_unique<TNode>();
    n->Op = op;
    n->Type = type;
    for (auto& k : kids) n->Depth = std::max(n->Depth, k->Depth + 1);
    n->Kids = std::move(kids);
    if (n->Depth > kMaxTreeDepth) Fail(pos, "expression is too deeply nested");
    return n;
  }

  void Expect(const TNodePtr& n, TType type, size_t pos, const char* what) {
    if (n->Type != type)
      Fail(pos, std::string(what) + " needs a " + TypeName(type) + " operand, not a " + TypeName(n->Type));
  }

  // Callers decrement FNesting once their operand is parsed. On an error the parser is abandoned,
  // so no decrement is needed.
  void Enter(size_t pos) {
    if (++FNesting > kMaxNesting) Fail(pos, "expression is too deeply nested");
  }

  // A lone operand passes through with whatever type it has, so "(1)" is fine as a number inside a
  // sum. Types are checked only once an "or" is seen.
  TNodePtr ParseOr() {
    size_t pos = FTok.Pos;
    TNodePtr first = ParseAnd();
    if (!IsWord("or") && !IsPunct("||")) return first;
    Expect(first, TType::Bool, pos, "\"or\"");
    std::vector<TNodePtr> kids;
    kids.push_back(std::move(first));
    while (IsWord("or") || IsPunct("||")) {
      Next();
      size_t p = FTok.Pos;
      kids.push_back(ParseAnd());
      Expect(kids.back(), TType::Bool, p, "\"or\"");
    }
    return Make(TOp::Or, TType::Bool, std::move(kids), pos);
  }

  TNodePtr ParseAnd() {
    size_t pos = FTok.Pos;
    TNodePtr first = ParseNot();
    if (!IsWord("and") && !IsPunct("&&")) return first;
    Expect(first, TType::Bool, pos, "\"and\"");
    std::vector<TNodePtr> kids;
    kids.push_back(std::move(first));
    while (IsWord("and") || IsPunct("&&")) {
      Next();
      size_t p = FTok.Pos;
      kids.push_back(ParseNot());
      Expect(kids.back(), TType::Bool, p, "\"and\"");
    }
    return Make(TOp::And, TType::Bool, std::move(kids), pos);
  }

  // Recursion lets "not not x" nest. Each level counts against kMaxNesting, and each "not" becomes
  // one node.
  TNodePtr ParseNot() {
    if (IsWord("not") || IsPunct("!")) {
      size_t pos = FTok.Pos;
      Enter(pos);
      Next();
      size_t p = FTok.Pos;
      TNodePtr operand = ParseNot();
      --FNesting;
      Expect(operand, TType::Bool, p, "\"not\"");
      std::vector<TNodePtr> kids;
      kids.push_back(std::move(operand));
      return Make(TOp::Not, TType::Bool, std::move(kids), pos);
    }
    return ParseCompare();
  }

  // Allows at most one comparison. In "a < b < c" the second "<" is left over, and ParseAll or the
  // closing-parenthesis check rejects it.
  TNodePtr ParseCompare() {
    size_t pos = FTok.Pos;
    TNodePtr left = ParseSum();
    static const struct {
      const char* Text;
      TOp Op;
    } kOps[] = {{"=", TOp::Eq}, {"==", TOp::Eq}, {"<>", TOp::Ne}, {"!=", TOp::Ne},
                {"<", TOp::Lt}, {"<=", TOp::Le}, {">", TOp::Gt},  {">=", TOp::Ge}};
    TOp op = TOp::NumLit;
    bool found = false;
    std::string opText = FTok.Text;
    size_t opPos = FTok.Pos;
    // At most one entry matches, because IsPunct compares the whole token text.
    for (const auto& o : kOps) {
      if (IsPunct(o.Text)) {
        op = o.Op;
        found = true;
      }
    }
    if (IsWord("like")) {
      op = TOp::Like;
      found = true;
    }
    if (!found) return left;
    Next();
    TNodePtr right = ParseSum();
    // "like" needs strings on both sides. Other comparisons need equal types, and Booleans allow
    // only equality, so "true < false" fails here.
    if (op == TOp::Like) {
      Expect(left, TType::String, pos, "\"like\"");
      Expect(right, TType::String, opPos, "\"like\"");
    } else if (left->Type != right->Type) {
      Fail(opPos, "cannot compare a " + std::string(TypeName(left->Type)) + " with a " + TypeName(right->Type));
    } else if (left->Type == TType::Bool && op != TOp::Eq && op != TOp::Ne) {
      Fail(opPos, "\"" + opText + "\" does not order Boolean values");
    }
    std::vector<TNodePtr> kids;
    kids.push_back(std::move(left));
    kids.push_back(std::move(right));
    return Make(op, TType::Bool, std::move(kids), pos);
  }

  // Left-associative, so "a-b-c" is (a-b)-c. "+" joins two strings, but "-" on strings and mixed
  // types such as 1 + 'x' fail.
  TNodePtr ParseSum() {
    size_t pos = FTok.Pos;
    TNodePtr left = ParseProduct();
    while (IsPunct("+") || IsPunct("-")) {
      bool plus = IsPunct("+");
      size_t opPos = FTok.Pos;
      Next();
      TNodePtr right = ParseProduct();
      TOp op;
      TType type;
      if (plus && left->Type == TType::String && right->Type == TType::String) {
        op = TOp::Concat;
        type = TType::String;
      } else if (left->Type == TType::Number && right->Type == TType::Number) {
        op = plus ? TOp::Add : TOp::Sub;
        type = TType::Number;
      } else {
        Fail(opPos, std::string("\"") + (plus ? "+" : "-") + "\" cannot combine a " + TypeName(left->Type) +
                        " with a " + TypeName(right->Type));
      }
      std::vector<TNodePtr> kids;
      kids.push_back(std::move(left));
      kids.push_back(std::move(right));
      left = Make(op, type, std::move(kids), pos);
    }
    return left;
  }

  // Both operands must be numbers; the check runs after the right operand is parsed, at each
  // operator's position.
  TNodePtr ParseProduct() {
    size_t pos = FTok.Pos;
    TNodePtr left = ParseUnary();
    while (IsPunct("*") || IsPunct("/")) {
      bool mul = IsPunct("*");
      size_t opPos = FTok.Pos;
      Next();
      size_t rightPos = FTok.Pos;
      TNodePtr right = ParseUnary();
      Expect(left, TType::Number, opPos, mul ? "\"*\"" : "\"/\"");
      Expect(right, TType::Number, rightPos, mul ? "\"*\"" : "\"/\"");
      std::vector<TNodePtr> kids;
      kids.push_back(std::move(left));
      kids.push_back(std::move(right));
      left = Make(mul ? TOp::Mul : TOp::Div, TType::Number, std::move(kids), pos);
    }
    return left;
  }

  // Binds tighter than "*", so "-2*3" is (-2)*3. "--1" is allowed, within the nesting limit.
  TNodePtr ParseUnary() {
    if (IsPunct("-")) {
      size_t pos = FTok.Pos;
      Enter(pos);
      Next();
      size_t p = FTok.Pos;
      TNodePtr operand = ParseUnary();
      --FNesting;
      Expect(operand, TType::Number, p, "\"-\"");
      std::vector<TNodePtr> kids;
      kids.push_back(std::move(operand));
      return Make(TOp::Neg, TType::Number, std::move(kids), pos);
    }
    return ParsePrimary();
  }

  // Parentheses return the inner node itself. They add no tree level but count toward kMaxNesting
  // while open. A keyword in value position, such as "and", falls through to the "unknown name"
  // error.
  TNodePtr ParsePrimary() {
    TToken t = FTok;
    auto leaf = std::make_unique<TNode>();
    switch (t.Kind) {
      case TTok::Number:
        leaf->Op = TOp::NumLit;
        leaf->Type = TType::Number;
        leaf->Num = t.Num;
        Next();
        return leaf;
      case TTok::String:
        leaf->Op = TOp::StrLit;
        leaf->Type = TType::String;
        leaf->Str = t.Text;
        Next();
        return leaf;
      case TTok::Ident: {
        if (EqualNoCase(t.Text, "true") || EqualNoCase(t.Text, "false")) {
          leaf->Op = TOp::BoolLit;
          leaf->Type = TType::Bool;
          leaf->Bool = EqualNoCase(t.Text, "true");
          Next();
          return leaf;
        }
        static const struct {
          const char* Name;
          TVar Var;
          TType Type;
        } kVars[] = {{"CurrentTime", TVar::CurrentTime, TType::Number},
                     {"FileName", TVar::FileName, TType::String},
                     {"FileSize", TVar::FileSize, TType::Number},
                     {"FileCTime", TVar::FileCTime, TType::Number},
                     {"FileMTime", TVar::FileMTime, TType::Number}};
        for (const auto& v : kVars) {
          if (EqualNoCase(t.Text, v.Name)) {
            leaf->Op = TOp::Var;
            leaf->Type = v.Type;
            leaf->Var = v.Var;
            Next();
            return leaf;
          }
        }
        Fail(t.Pos, "unknown name \"" + t.Text +
                        "\" (variables are CurrentTime, FileName, FileSize, FileCTime and FileMTime)");
      }
      case TTok::Punct:
        if (t.Text == "(") {
          Enter(t.Pos);
          Next();
          TNodePtr inner = ParseOr();
          if (!IsPunct(")")) Fail(FTok.Pos, "expected \")\" instead of " + Describe(FTok));
          Next();
          --FNesting;
          return inner;
        }
        break;
      case TTok::End: break;
    }
    Fail(t.Pos, "expected a value instead of " + Describe(t));
  }

  const std::string& FText;  // the expression being parsed
  size_t FPos = 0;           // next unread byte
  TToken FTok;               // current token
  int FNesting = 0;          // open parentheses and prefix operators
};

// Only the field matching Type carries the value.
struct TValue {
  TType Type = TType::Bool;
  bool Bool = false;
  double Num = 0;
  std::string Str;
};

// Now holds the time once the first CurrentTime is read, so several uses in one evaluation see the
// same value.
struct TEvalContext {
  const std::string& Name;
  const TKvFileFacts& Facts;
  bool CaseSensitive;
  std::optional<double> Now;  // read once per evaluation when needed
};

double NeedFact(const std::optional<double>& v, const char* name) {
  if (!v) throw ECvExprError(std::string("Expression variable ") + name + " has no value for this file");
  return *v;
}

// Recursion depth equals the tree depth, which Make bounds. And and Or stop at the first deciding
// kid, so a missing fact in a skipped operand does not throw.
TValue Eval(const TNode& n, TEvalContext& ctx) {
  TValue r;
  r.Type = n.Type;
  switch (n.Op) {
    case TOp::NumLit: r.Num = n.Num; return r;
    case TOp::StrLit: r.Str = n.Str; return r;
    case TOp::BoolLit: r.Bool = n.Bool; return r;
    case TOp::Var:
      switch (n.Var) {
        case TVar::FileName: r.Str = ctx.Name; break;
        case TVar::FileSize:
          if (!ctx.Facts.FileSize) throw ECvExprError("Expression variable FileSize has no value for this file");
          r.Num = double(*ctx.Facts.FileSize);
          break;
        case TVar::FileCTime: r.Num = NeedFact(ctx.Facts.FileCTime, "FileCTime"); break;
        case TVar::FileMTime: r.Num = NeedFact(ctx.Facts.FileMTime, "FileMTime"); break;
        case TVar::CurrentTime:
          // Uses the caller's CurrentTime when set (the disk enumeration passes UTC); otherwise it
          // uses local time.
          if (!ctx.Now) ctx.Now = ctx.Facts.CurrentTime ? *ctx.Facts.CurrentTime : CvDateTimeNow(false);
          r.Num = *ctx.Now;
          break;
      }
      return r;
    case TOp::Not: r.Bool = !Eval(*n.Kids[0], ctx).Bool; return r;
    case TOp::Neg: r.Num = -Eval(*n.Kids[0], ctx).Num; return r;
    case TOp::And:
      r.Bool = true;
      for (const auto& k : n.Kids)
        if (!Eval(*k, ctx).Bool) {
          r.Bool = false;
          break;
        }
      return r;
    case TOp::Or:
      r.Bool = false;
      for (const auto& k : n.Kids)
        if (Eval(*k, ctx).Bool) {
          r.Bool = true;
          break;
        }
      return r;
    default: break;
  }
  TValue a = Eval(*n.Kids[0], ctx);
  TValue b = Eval(*n.Kids[1], ctx);
  int cmp = 0;  // three-way result for the ordering operators
  bool unordered = false;
  switch (a.Type) {
    case TType::Number:
      // NaN can arise without division, as in inf - inf. It makes every ordering and "=" false and
      // "<>" true.
      unordered = std::isnan(a.Num) || std::isnan(b.Num);
      cmp = a.Num < b.Num ? -1 : (a.Num > b.Num ? 1 : 0);
      break;
    // Byte-wise and always case-sensitive; the CaseSensitive flag affects only "like".
    case TType::String: cmp = a.Str.compare(b.Str); break;
    // Gives false < true, though the parser allows only "=" and "<>" on Booleans.
    case TType::Bool: cmp = int(a.Bool) - int(b.Bool); break;
  }
  switch (n.Op) {
    case TOp::Eq: r.Bool = !unordered && cmp == 0; break;
    case TOp::Ne: r.Bool = unordered || cmp != 0; break;
    case TOp::Lt: r.Bool = !unordered && cmp < 0; break;
    case TOp::Le: r.Bool = !unordered && cmp <= 0; break;
    case TOp::Gt: r.Bool = !unordered && cmp > 0; break;
    case TOp::Ge: r.Bool = !unordered && cmp >= 0; break;
    // The left operand is the text and the right operand is the mask it is matched against.
    case TOp::Like: r.Bool = MaskMatches(a.Str, b.Str, ctx.CaseSensitive); break;
    case TOp::Add: r.Num = a.Num + b.Num; break;
    case TOp::Sub: r.Num = a.Num - b.Num; break;
    case TOp::Mul: r.Num = a.Num * b.Num; break;
    case TOp::Div:
      // Throws instead of producing an infinity; -0 also compares equal to 0 and throws.
      if (b.Num == 0) throw ECvExprError("Expression divides by zero");
      r.Num = a.Num / b.Num;
      break;
    case TOp::Concat: r.Str = a.Str + b.Str; break;
    default: break;
  }
  return r;
}

}  // namespace

// 1899-12-30 is day 0; 1970-01-01 is day 25569.
constexpr double kUnixEpochDays = 25569.0;

// Day values with fractions: 0 s gives 25569, 43200 s gives 25569.5, and 86400 s gives 25570.
double CvDateTimeFromUnix(double unixSeconds) { return kUnixEpochDays + unixSeconds / 86400.0; }

// Exact inverse of CvDateTimeFromUnix: 25569.5 gives 43200 s.
double CvDateTimeToUnix(double dateTime) { return (dateTime - kUnixEpochDays) * 86400.0; }

// Local time adds the offset in effect at this moment; at UTC+2 that is 7200 s, about 0.0833 days.
double CvDateTimeNow(bool utc) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  double secs = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  if (!utc) {
    tm local{};
    time_t t = ts.tv_sec;
    localtime_r(&t, &local);
    secs += double(local.tm_gmtoff);
  }
  return CvDateTimeFromUnix(secs);
}

TCvExpression::TCvExpression(const std::string& text, bool caseSensitive) : FCaseSensitive(caseSensitive) {
  TParser parser(text);
  // The owned tree moves into shared ownership, so copies of the expression share one immutable
  // tree.
  FRoot = std::shared_ptr<const TNode>(parser.ParseAll().release());
}

TCvExpression::~TCvExpression() = default;
// Copies share the parsed tree and copy the case-sensitivity flag.
TCvExpression::TCvExpression(const TCvExpression&) = default;
TCvExpression& TCvExpression::operator=(const TCvExpression&) = default;

// Throws ECvExprError when a needed fact is missing or a division by zero is reached; parse-time
// checks guarantee the root is a Boolean.
bool TCvExpression::Evaluate(const std::string& fileName, const TKvFileFacts& facts) const {
  TEvalContext ctx{fileName, facts, FCaseSensitive, std::nullopt};
  return Eval(*FRoot, ctx).Bool;
}
