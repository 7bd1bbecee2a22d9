// How Lingo's message window shows values.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "player/host/host.h"

namespace kelvora::host {

namespace {

void Show(const Value& v, const SymbolTable& symbols, std::string& out, std::vector<const void*>& open, bool literal,
          int precision);

// Longest text a value shows as. Lists that share sublists can stand for
// far more text than they hold (each level doubling it); past this the rest
// shows as "...".
constexpr size_t kLongestText = size_t(4) << 20;
// Lists nested deeper than this show as [...]: each level is a call.
constexpr size_t kDeepestShown = 1000;

// A list that holds itself (directly or deeper) shows as [...] where it
// comes round again, so showing it ends.
struct Shower {
  const SymbolTable& symbols;
  std::string& out;
  std::vector<const void*>& open;
  bool literal;  // strings written so that value() reads them back
  int precision;  // a float's decimals

  // A list inside itself, or deeper than can be shown, shows as [...].
  bool Again(const void* list) const {
    return open.size() >= kDeepestShown || std::find(open.begin(), open.end(), list) != open.end();
  }
  bool Full() const {
    if (out.size() < kLongestText) return false;
    if (out.size() < 3 || out.compare(out.size() - 3, 3, "...") != 0) out += "...";
    return true;
  }

  void operator()(const Void&) const { out += literal ? "VOID" : "<Void>"; }
  void operator()(int32_t i) const { out += std::to_string(i); }
  void operator()(const Symbol& s) const { out += "#" + symbols.Name(s.id); }
  // The float precision's decimals (four unless set), every digit of the
  // whole part (1e300 has 301).
  void operator()(double f) const {
    char text[340];  // the longest, -1.8e308 with 15 decimals, takes 326
    std::snprintf(text, sizeof text, "%.*f", precision, f);
    out += text;
  }
  void operator()(const std::shared_ptr<const std::string>& s) const {
    if (!literal || s->find('"') == std::string::npos) {
      out += "\"" + *s + "\"";
      return;
    }
    // Lingo strings have no escapes: the quotes go between the pieces.
    size_t from = 0;
    for (size_t quote; (quote = s->find('"', from)) != std::string::npos; from = quote + 1) {
      out.append("\"").append(*s, from, quote - from).append("\" & QUOTE & ");
    }
    out.append("\"").append(*s, from, std::string::npos).append("\"");
  }
  void operator()(const std::shared_ptr<List>& l) const {
    if (Again(l.get())) {
      out += "[...]";
      return;
    }
    open.push_back(l.get());
    out += "[";
    for (size_t i = 0; i < l->items.size(); ++i) {
      if (i) out += ", ";
      if (Full()) break;
      Show(l->items[i], symbols, out, open, literal, precision);
    }
    out += "]";
    open.pop_back();
  }
  void operator()(const std::shared_ptr<PropList>& l) const {
    if (l->items.empty()) {
      out += "[:]";
      return;
    }
    if (Again(l.get())) {
      out += "[...]";
      return;
    }
    open.push_back(l.get());
    out += "[";
    for (size_t i = 0; i < l->items.size(); ++i) {
      if (i) out += ", ";
      if (Full()) break;
      Show(l->items[i].first, symbols, out, open, literal, precision);
      out += ": ";
      Show(l->items[i].second, symbols, out, open, literal, precision);
    }
    out += "]";
    open.pop_back();
  }
  void operator()(const PointValue& p) const {
    out += "point(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
  }
  void operator()(const RectValue& r) const {
    out += "rect(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
  }
  void operator()(const std::shared_ptr<HostObject>& o) const { out += o ? o->Describe() : literal ? "VOID" : "<Void>"; }
};

void Show(const Value& v, const SymbolTable& symbols, std::string& out, std::vector<const void*>& open, bool literal,
          int precision) {
  std::visit(Shower{symbols, out, open, literal, precision}, v);
}

}  // namespace

std::string FormatValue(const Value& v, const SymbolTable& symbols, int floatPrecision) {
  std::string out;
  std::vector<const void*> open;
  Show(v, symbols, out, open, false, floatPrecision);
  return out;
}

std::string FormatLiteral(const Value& v, const SymbolTable& symbols, int floatPrecision) {
  std::string out;
  std::vector<const void*> open;
  Show(v, symbols, out, open, true, floatPrecision);
  return out;
}

}  // namespace kelvora::host
