/*
 * Checks the parsed statements of one instrument and turns them into a Program: a list of
 * operations in the order they run, and the slots their variables and temporaries use. A call goes
 * from the choice of an engine row, through checks of outputs and count, to its inputs; `name =
 * expression` has a shorter path of its own. Expressions are first analysed, which checks names
 * and finds rates and constants, and then emitted, which relies on those facts. The first mistake
 * throws PatchError with its place, so a Program comes back only when every statement passed.
 */
#include <plovex/patch/Checker.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/patch/PatchError.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace plovex::render {
namespace {

std::string_view rateWord(Rate r) {
  switch (r) {
    case Rate::I: return "a set-up value (i)";
    case Rate::K: return "a control-rate value (k)";
    default: return "an audio signal (a)";
  }
}

std::string_view letterWord(char letter) {
  switch (letter) {
    case 'i': return "a set-up value (i)";
    case 'o': return "an optional set-up value (o)";
    case 'k': return "a control-rate value (k)";
    case 'a': return "an audio signal (a)";
    case 'S': return "a text or a set-up number (S)";
    default: return "an unknown kind";
  }
}

// The hidden arithmetic row of a rate.
std::string_view arithRow(Rate r) { return r == Rate::A ? kArithARow : r == Rate::K ? kArithKRow : kArithIRow; }

// The set-up letters i, o and S all fall to Rate::I.
Rate letterRate(char letter) { return letter == 'a' ? Rate::A : letter == 'k' ? Rate::K : Rate::I; }

std::string shown(const Expr& e) {
  if (e.kind == Expr::Kind::Name) return fmt::format("'{}'", e.text);
  if (e.kind == Expr::Kind::Number) return "a number";
  if (e.kind == Expr::Kind::Text) return fmt::format("the text \"{}\"", e.text);
  return "this expression";
}

// The type letters of one row, one letter per output or input. The views point into the row's own
// strings, so a Signature must not outlive the row.
struct Signature {
  std::string_view out;
  std::string_view in;
  // Only o letters at the end make inputs optional: "kkoo" needs 2 and takes up to 4, while "kok"
  // needs all 3.
  int required() const {
    int n = static_cast<int>(in.size());
    while (n > 0 && in[static_cast<std::size_t>(n) - 1] == 'o') --n;
    return n;
  }
  int most() const { return static_cast<int>(in.size()); }
};

// A row may leave either type string null; that counts as no outputs or no inputs.
Signature signatureOf(const OENTRY* row) { return {row->outypes ? row->outypes : "", row->intypes ? row->intypes : ""}; }

// Works on one instrument and is used once: run moves the Program out. Slots, names and operations
// build up from statement to statement, so the statements must come in source order.
class InstrumentChecker {
 public:
  InstrumentChecker(const Instrument& instr, const CheckContext& ctx) : ctx_(ctx) {
    prog_.instrument = instr.name;
    prog_.instrNumber = instr.number;
  }

  Program run(const std::vector<Statement>& statements) {
    for (const auto& s : statements) statement(s);
    return std::move(prog_);
  }

 private:
  [[noreturn]] void fail(SourcePos pos, std::string what) const { throw PatchError(ctx_.file, pos, std::move(what)); }

  // A hidden row that is absent is no mistake of the patch, so this throws logic_error and not a
  // PatchError with a place.
  const OENTRY* hidden(std::string_view name) const {
    const auto rows = ctx_.rows(name);
    if (rows.empty()) throw std::logic_error(fmt::format("the engine has no row '{}'", name));
    return rows.front();
  }

  // The rate an output's name gives; a note field or a name of no rate is a mistake.
  Rate namedRate(const OutputName& o) const {
    // This comes first because variableRate gives nothing for a note field too, and the general
    // message about names would hide the real reason.
    if (pfieldNumber(o.name) > 0) fail(o.pos, fmt::format("the note field '{}' cannot be assigned", o.name));
    const auto r = variableRate(o.name);
    if (!r) fail(o.pos, fmt::format("expected a variable name beginning with i, k or a, found '{}'", o.name));
    return *r;
  }

  // Answers false where namedRate would throw, so that choose can go on to the next row. A row
  // without outputs fits a call without outputs.
  bool outputsFit(const Statement& s, const OENTRY* row) const {
    const auto sig = signatureOf(row);
    if (s.outputs.size() != sig.out.size()) return false;
    for (std::size_t i = 0; i < sig.out.size(); ++i) {
      const auto r = variableRate(s.outputs[i].name);
      if (!r || *r != letterRate(sig.out[i])) return false;
    }
    return true;
  }

  // Compares the count only; the rates of the inputs play no part in the choice of a row and are
  // checked later by input.
  bool inputsFit(const Statement& s, const OENTRY* row) const {
    const auto sig = signatureOf(row);
    const int n = static_cast<int>(s.args.size());
    return n >= sig.required() && n <= sig.most();
  }

  // Looks for a row in three steps: outputs and count fit, then outputs fit, then the first row.
  // The last two are chosen to be refused: when only the outputs fit, checkCount throws, and when
  // no outputs fit, checkOutputs does. Each message thus speaks of the nearest row.
  const OENTRY* choose(const Statement& s) const {
    const auto rows = ctx_.rows(s.opcode);
    if (rows.empty()) fail(s.opcodePos, fmt::format("unknown opcode '{}'", s.opcode));
    for (const auto* r : rows)
      if (outputsFit(s, r) && inputsFit(s, r)) return r;
    for (const auto* r : rows)
      if (outputsFit(s, r)) return r;
    return rows.front();
  }

  void checkOutputs(const Statement& s, const OENTRY* row) const {
    const auto sig = signatureOf(row);
    const auto rows = ctx_.rows(s.opcode);
    std::string letters;
    // Gathers the different outputs of all rows for the messages: rows giving k and a make "k or
    // a".
    for (const auto* r : rows) {
      const auto o = signatureOf(r).out;
      if (!o.empty() && letters.find(o) == std::string::npos) letters += letters.empty() ? std::string(o) : " or " + std::string(o);
    }
    if (sig.out.empty() && !s.outputs.empty())
      fail(s.outputs.front().pos, fmt::format("{} gives no output: write the call without '='", s.opcode));
    if (!sig.out.empty() && s.outputs.empty())
      fail(s.opcodePos, fmt::format("{} gives {} ({}): assign {}, e.g. '{}{} = {}(...)'", s.opcode,
                                    sig.out.size() == 1 ? "an output" : fmt::format("{} outputs", sig.out.size()), letters,
                                    sig.out.size() == 1 ? "it" : "them", sig.out.front(), "out", s.opcode));
    // When the sizes differ here neither list is empty, since the two checks above took those
    // cases, so front() exists.
    if (s.outputs.size() != sig.out.size())
      fail(s.outputs.front().pos, fmt::format("{} gives {} outputs ({}), found {} names", s.opcode, sig.out.size(), letters, s.outputs.size()));
    for (std::size_t i = 0; i < sig.out.size(); ++i) {
      const auto& o = s.outputs[i];
      const Rate r = namedRate(o);
      // The rates must be equal: an output is not converted, unlike an input, which may be slower
      // than its row asks.
      if (r != letterRate(sig.out[i])) {
        fail(o.pos, fmt::format("output {} of {} is {}, but '{}' names {}: use a name beginning with '{}'", i + 1, s.opcode,
                                rows.size() > 1 ? fmt::format("a value of kind {}", letters) : std::string(letterWord(sig.out[i])),
                                o.name, rateWord(r), rows.size() > 1 ? letters.substr(0, 1) : std::string(1, sig.out[i])));
      }
    }
  }

  // Passing this check bounds the arguments by the row's letters, and statement relies on that
  // when it indexes them by argument.
  void checkCount(const Statement& s, const OENTRY* row) const {
    const auto sig = signatureOf(row);
    const int n = static_cast<int>(s.args.size());
    const std::string letters = sig.in.empty() ? "none" : std::string(sig.in);
    // Too few inputs are reported at the closing parenthesis, where the next one would go; too
    // many, at the first argument beyond the limit.
    if (n < sig.required()) {
      const std::string range = sig.required() == sig.most() ? fmt::format("{}", sig.required())
                                                             : fmt::format("{} to {}", sig.required(), sig.most());
      fail(s.closePos, fmt::format("{} takes {} inputs ({}), found {}", s.opcode, range, letters, n));
    }
    if (n > sig.most())
      fail(s.args[static_cast<std::size_t>(sig.most())].pos,
           fmt::format("{} takes at most {} inputs ({}), found {}", s.opcode, sig.most(), letters, n));
    // Runs after the row's own limits, for rules that type letters cannot express, such as an odd
    // number of inputs.
    if (auto rule = hostArgumentRule(s.opcode, n, ctx_.channels)) fail(s.opcodePos, *rule);
  }

  // What the checker knows of one node of an expression.
  struct Facts {
    // The defaults describe a set-up value not known at load, which is what a plain text and a
    // note field return.
    Rate rate = Rate::I;
    bool constant = false;  // numbers and arithmetic on numbers only
    double value = 0;       // constant: the folded value
  };

  // The facts of a name, a number or a text; checks the name.
  Facts leafFacts(const Expr& e) {
    if (e.kind == Expr::Kind::Number) return {Rate::I, true, e.number};
    if (e.kind == Expr::Kind::Text) {
      // "A4" becomes the constant 440, so it can be folded with other numbers.
      if (const auto hz = noteFrequency(e.text)) return {Rate::I, true, *hz};  // a note name is its frequency
      return {};
    }
    if (const int p = pfieldNumber(e.text); p > 0) {
      // The strict comparison keeps the place where the highest field was first read: after p4, p6
      // and p6 again, the place is that of the first p6.
      if (p > prog_.highestPField) {
        prog_.highestPField = p;
        prog_.highestPFieldPos = e.pos;
      }
      return {};
    }
    const auto r = variableRate(e.text);
    if (!r) fail(e.pos, fmt::format("unknown name '{}': variables begin with i, k or a; note fields are p1, p2, ...", e.text));
    // A name enters names_ only through variableSlot, after the statement's inputs were analysed,
    // so `k1 = k1 + 1` fails unless an earlier statement assigned k1.
    if (!names_.count(e.text)) fail(e.pos, fmt::format("'{}' is used before it is assigned", e.text));
    return {*r, false, 0};
  }

  // The facts of arithmetic whose operands' facts are known: the highest
  // rate, and the value folded as the operation would compute it.
  Facts combined(const Expr& e) const {
    // Starts at the lowest rate and as a constant, so each operand can only raise the rate or end
    // the folding. Taking the maximum needs Rate to be ordered I, K, A.
    Facts f{Rate::I, true, 0};
    for (const auto& o : e.operands) {
      const Facts& of = facts_.at(&o);
      f.rate = std::max(f.rate, of.rate);
      f.constant = f.constant && of.constant;
    }
    if (!f.constant) return f;
    if (e.kind == Expr::Kind::Negate) {
      f.value = -facts_.at(&e.operands[0]).value;
      return f;
    }
    const double l = facts_.at(&e.operands[0]).value, r = facts_.at(&e.operands[1]).value;
    switch (e.op) {
      case '+': f.value = l + r; break;
      case '-': f.value = l - r; break;
      case '*': f.value = l * r; break;
      // With + - * handled above, / is the one operator left.
      default: f.value = l / r; break;
    }
    return f;
  }

  // The facts of every node of e, found once, operands left to right, with
  // an explicit stack: a chain of any length costs no stack.  Checks every
  // name; a text inside arithmetic is a mistake.
  const Facts& analyse(const Expr& e) {
    // A node already met returns its stored facts, so rateOf, direct and statement can ask again
    // at no cost.
    if (auto it = facts_.find(&e); it != facts_.end()) return it->second;
    struct Frame {
      const Expr* e;
      std::size_t next;  // the operand to look at next
    };
    std::vector<Frame> stack{{&e, 0}};
    while (!stack.empty()) {
      // Refers to the tree's node and not to the stack's frame, so it stays valid when push_back
      // moves the frames.
      const Expr& n = *stack.back().e;
      const std::size_t next = stack.back().next;
      if (next < n.operands.size()) {
        ++stack.back().next;
        const Expr& o = n.operands[next];
        // Only operands are tested. A text that is the whole expression passes, since an opcode
        // may take it as an input.
        if (o.kind == Expr::Kind::Text && !noteFrequency(o.text))
          fail(o.pos, "a text cannot take part in arithmetic (only a note name such as \"A4\" can)");
        stack.push_back({&o, 0});
        continue;
      }
      // Runs once every operand has its facts, which combined looks up. For p4 * 2 + k1 the order
      // is p4, 2, the product, k1, the sum.
      facts_[&n] = n.operands.empty() ? leafFacts(n) : combined(n);
      stack.pop_back();
    }
    return facts_.at(&e);
  }

  // The rate of an expression; checks every name in it.
  Rate rateOf(const Expr& e) { return analyse(e).rate; }

  // The slot has no name and is not entered in names_, so no variable of the patch can refer to
  // it.
  int temporary(Rate r) {
    prog_.slots.push_back({"", r});
    return static_cast<int>(prog_.slots.size()) - 1;
  }

  // Adds an operation that gives a slower value an audio-rate slot, and returns that slot. The
  // caller must add the operation that reads it afterwards, since the order of ops is the order of
  // computing.
  Operand hold(Operand v, SourcePos pos) {
    const int t = temporary(Rate::A);
    prog_.ops.push_back({hidden(kHoldRow), {Operand::variable(t), std::move(v)}, std::string(kHoldRow), pos});
    return Operand::variable(t);
  }

  // The operand of a node that needs no operation of its own: a constant,
  // a text, a note field or a variable.
  std::optional<Operand> direct(const Expr& e) {
    // Folds a whole constant subtree: 2 * 3 + 1 becomes the number 7 and adds no operation. A note
    // name ends here as well, as its frequency.
    if (analyse(e).constant) return Operand::number(facts_.at(&e).value);
    if (e.kind == Expr::Kind::Text) return Operand::str(e.text);
    if (e.kind == Expr::Kind::Name) {
      if (const int p = pfieldNumber(e.text); p > 0) return Operand::field(p);
      // The lookup cannot miss, because analyse has already refused names without a slot.
      return Operand::variable(names_.at(e.text));
    }
    return std::nullopt;
  }

  // Emits the operations that compute e (rate already checked) and gives the
  // operand that holds its value.  Operands first, left to right, each one
  // held right after it is computed when an audio operation takes a slower
  // value; an explicit stack, so a chain of any length costs no stack.
  Operand emit(const Expr& e) {
    if (auto d = direct(e)) return std::move(*d);
    struct Frame {
      const Expr* e;
      std::vector<Operand> parts;
    };
    std::vector<Frame> stack;
    stack.push_back({&e, {}});
    std::optional<Operand> done;  // the value of the frame just finished
    // Traced for a1 * (p4 + 1): a1 is taken as it is; p4 + 1 gets its own frame and a set-up
    // operation into a first temporary; back in the product, which is audio, that value is held in
    // a second; the audio row then multiplies a1 by it into a third.
    while (true) {
      Frame& f = stack.back();
      const Expr& n = *f.e;
      const Rate rate = facts_.at(&n).rate;
      if (done) {
        // The number of parts collected so far is also the index of the operand that was just
        // finished.
        const Expr& o = n.operands[f.parts.size()];
        Operand v = std::move(*done);
        done.reset();
        if (rate == Rate::A && facts_.at(&o).rate != Rate::A) v = hold(std::move(v), o.pos);
        f.parts.push_back(std::move(v));
      }
      if (f.parts.size() < n.operands.size()) {
        const Expr& o = n.operands[f.parts.size()];
        if (auto d = direct(o)) {
          done = std::move(*d);
        } else {
          // The push may move the frames and leave f dangling, so the loop starts again and takes
          // the top frame afresh.
          stack.push_back({&o, {}});
        }
        continue;
      }
      std::vector<Operand> parts = std::move(f.parts);
      // The arithmetic rows take two inputs, so a negation passes its single operand twice.
      if (parts.size() == 1) parts.push_back(parts.front());
      ArithOp op = ArithOp::Neg;
      if (n.kind == Expr::Kind::Binary) op = n.op == '+' ? ArithOp::Add : n.op == '-' ? ArithOp::Sub : n.op == '*' ? ArithOp::Mul : ArithOp::Div;
      const std::string_view rowName = arithRow(rate);
      const int t = temporary(rate);
      prog_.ops.push_back({hidden(rowName),
                           {Operand::variable(t), Operand::number(static_cast<double>(op)), std::move(parts[0]), std::move(parts[1])},
                           std::string(rowName),
                           n.pos});
      stack.pop_back();
      // An empty stack means the root has been computed; otherwise its slot goes to the parent
      // frame as the next operand.
      if (stack.empty()) return Operand::variable(t);
      done = Operand::variable(t);
    }
  }

  // Checks one argument against its type letter and emits it. The rate is found first, so an
  // unknown name is reported before a wrong kind.
  Operand input(const Statement& s, std::size_t i, char letter) {
    const Expr& e = s.args[i];
    const Rate r = rateOf(e);
    // A note name is a number, but where a text is taken it stays a text.
    if (e.kind == Expr::Kind::Text && letter == 'S') return Operand::str(e.text);
    const bool isText = e.kind == Expr::Kind::Text && !noteFrequency(e.text);
    // Both branches throw, so control does not come back to the case that calls this.
    const auto wrong = [&](std::string_view found) {
      if (isText) fail(e.pos, fmt::format("input {} of {} is {}, not a text", i + 1, s.opcode, letterWord(letter)));
      fail(e.pos, fmt::format("input {} of {} is {}; {} is {}", i + 1, s.opcode, letterWord(letter), shown(e), found));
    };
    switch (letter) {
      case 'S':
        if (!isText && r != Rate::I) wrong(rateWord(r));
        return emit(e);
      case 'i':
      case 'o':
      case 'k':
        if (isText) wrong("a text");
        // A slower value may go into a faster input but not the reverse: a k input takes p4 or k1
        // and refuses a1.
        if (r > letterRate(letter)) wrong(rateWord(r));
        return emit(e);
      // Each rate is accepted here; set-up and control values are held to make a signal.
      case 'a': {
        if (isText) wrong("a text");
        Operand v = emit(e);
        return r == Rate::A ? v : hold(std::move(v), e.pos);
      }
      default:
        fail(e.pos, fmt::format("input {} of {} has the type letter '{}', which patches cannot give", i + 1, s.opcode, letter));
    }
  }

  // `name = expression`: the value, copied into the variable at its rate.
  void assignment(const Statement& s) {
    // Relies on the parser's form of an assignment: an output name, and the expression in args[0].
    const auto& o = s.outputs.front();
    const Rate rate = namedRate(o);
    const Expr& e = s.args.front();
    if (e.kind == Expr::Kind::Text && !noteFrequency(e.text))
      fail(e.pos, "a text cannot be assigned to a variable; give it to an opcode (a note name such as \"A4\" can be)");
    const Rate r = rateOf(e);
    // A value may be assigned to a faster variable, as in k1 = p4, but not to a slower one, as in
    // i1 = k1.
    if (r > rate) fail(e.pos, fmt::format("'{}' names {}, but this value is {}", o.name, rateWord(rate), rateWord(r)));
    Operand v = emit(e);
    if (rate == Rate::A && r != Rate::A) v = hold(std::move(v), e.pos);
    const std::string_view rowName = arithRow(rate);
    // The name gets its slot only after rateOf has checked the expression; earlier, a variable
    // could read itself in its first assignment.
    const int slot = variableSlot(o.name, rate);
    // The copy uses a two-input arithmetic row, so the operand fills both places; it is duplicated
    // before v is moved.
    Operand again = v;
    prog_.ops.push_back({hidden(rowName),
                         {Operand::variable(slot), Operand::number(static_cast<double>(ArithOp::Copy)), std::move(v), std::move(again)},
                         std::string(rowName),
                         e.pos});
  }

  // A second assignment reuses the slot. The rate cannot conflict, since the first letter of the
  // name fixes it.
  int variableSlot(const std::string& name, Rate rate) {
    auto it = names_.find(name);
    if (it == names_.end()) {
      prog_.slots.push_back({name, rate});
      it = names_.emplace(name, static_cast<int>(prog_.slots.size()) - 1).first;
    }
    return it->second;
  }

  void statement(const Statement& s) {
    // The keys are addresses, so the statement's tree must stay in place until the statement is
    // done.
    facts_.clear();  // keyed by node: only this statement's
    if (s.assignsValue) return assignment(s);
    const OENTRY* row = choose(s);
    checkOutputs(s, row);
    checkCount(s, row);
    const auto sig = signatureOf(row);
    std::vector<Operand> inputs;
    for (std::size_t i = 0; i < s.args.size(); ++i) {
      inputs.push_back(input(s, i, sig.in[i]));
      if (s.args[i].kind == Expr::Kind::Text)
        if (auto rule = hostTextRule(s.opcode, s.args[i].text)) fail(s.args[i].pos, *rule);
      // Only a value known at load can be tested here; one that depends on a note field or
      // variable passes unchecked.
      const Facts& f = analyse(s.args[i]);
      if (f.constant)
        if (auto rule = hostValueRule(s.opcode, static_cast<int>(i), static_cast<int>(s.args.size()), f.value))
          fail(s.args[i].pos, *rule);
    }
    // Operands are laid out outputs first, then inputs. Output names get their slots after the
    // inputs are checked, so a call cannot read a variable it is the first to assign.
    std::vector<Operand> args;
    for (std::size_t i = 0; i < s.outputs.size(); ++i)
      args.push_back(Operand::variable(variableSlot(s.outputs[i].name, letterRate(sig.out[i]))));
    for (auto& in : inputs) args.push_back(std::move(in));
    prog_.ops.push_back({row, std::move(args), s.opcode, s.opcodePos});
  }

  // Held by reference: the context must outlive the checker.
  const CheckContext& ctx_;
  Program prog_;
  // Slot index by variable name. It belongs to one instrument, so variables are not shared between
  // instruments.
  std::map<std::string, int> names_;
  std::unordered_map<const Expr*, Facts> facts_;
};

}  // namespace

// The first letter alone decides: amp is an audio name and index a set-up name.
std::optional<Rate> variableRate(std::string_view name) {
  if (name.empty() || pfieldNumber(name) > 0) return std::nullopt;
  switch (name.front()) {
    case 'i': return Rate::I;
    case 'k': return Rate::K;
    case 'a': return Rate::A;
    default: return std::nullopt;
  }
}

// Gives 0 for whatever is not a note field. At most five digits are read, so n stays within 99999;
// p0 and a leading zero as in p04 are refused.
int pfieldNumber(std::string_view name) {
  if (name.size() < 2 || name.size() > 6 || name.front() != 'p') return 0;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return name[1] == '0' ? 0 : n;
}

Program checkInstrument(const Instrument& instr, const std::vector<Statement>& statements, const CheckContext& ctx) {
  return InstrumentChecker(instr, ctx).run(statements);
}

}  // namespace plovex::render
