// Scan and lookup statements of an order.
#include "host/drivers/spandrex/order_sql.h"

namespace host::spandrex {

namespace {

std::string Parameter(size_t i) { return "?" + std::to_string(i + 1); }

// The terms compared by a start, and whether the comparison is strict.
size_t TermCount(const OrderSql& order, ScanStart start) {
  // Starts just after or at a record compare every term, so the id tells apart rows with equal key
  // values. kAtValue stops before the id and so takes in all rows sharing the value.
  switch (start) {
    case ScanStart::kFirst:
      return 0;
    case ScanStart::kAtValue:
      return order.valueCount;
    default:
      return order.terms.size();
  }
}

// "Comes later in the scan": a term that sorts descending, or a scan that runs backward,
// turns the comparison round.
const char* Later(bool descending, bool forward, bool strict) {
  // A descending term read backward is greater too (true != false), while a descending term read
  // forward is less (true == true).
  bool greater = descending != forward;  // ascending forward: greater
  if (greater) return strict ? " > " : " >= ";
  return strict ? " < " : " <= ";
}

std::string Condition(const OrderSql& order, size_t n, bool strict, bool forward) {
  if (n == 0) return "";
  bool uniform = true;
  // A row-value comparison applies one operator to all its terms, so a single differing direction
  // rules it out.
  for (size_t i = 1; i < n; ++i) uniform = uniform && order.descending[i] == order.descending[0];
  if (uniform) {
    const char* op = Later(order.descending[0], forward, strict);
    if (n == 1) return order.terms[0] + op + Parameter(0);
    std::string left = "(", right = "(";
    for (size_t i = 0; i < n; ++i) {
      if (i) {
        left += ", ";
        right += ", ";
      }
      left += order.terms[i];
      right += Parameter(i);
    }
    return left + ")" + op + right + ")";
  }
  // Mixed directions: the first term bounds the range, the full comparison decides.
  std::string c =
      order.terms[0] + Later(order.descending[0], forward, false) + Parameter(0) + " AND (";
  // One branch for each term that can be the first to differ. With a ascending, b descending,
  // forward and strict, the text is a >= ?1 AND ((a > ?1) OR (a = ?1 AND b < ?2)). The leading
  // bound can't be strict, or rows that differ only in b would be lost.
  for (size_t i = 0; i < n; ++i) {
    if (i) c += " OR ";
    c += "(";
    for (size_t j = 0; j < i; ++j) c += order.terms[j] + " = " + Parameter(j) + " AND ";
    c += order.terms[i] + Later(order.descending[i], forward, true) + Parameter(i) + ")";
  }
  if (!strict) {
    c += " OR (";
    for (size_t j = 0; j < n; ++j) {
      if (j) c += " AND ";
      c += order.terms[j] + " = " + Parameter(j);
    }
    c += ")";
  }
  // The outer parentheses keep the ORs together when Where joins this text to the partial
  // condition with AND.
  return c + ")";
}

std::string OrderBy(const OrderSql& order, bool forward) {
  std::string s = " ORDER BY ";
  for (size_t i = 0; i < order.terms.size(); ++i) {
    if (i) s += ", ";
    s += order.terms[i];
    // Must agree with Later: a backward scan flips every term, giving the exact reverse of the
    // forward order.
    s += order.descending[i] == forward ? " DESC" : " ASC";
  }
  return s;
}

std::string Where(const OrderSql& order, const std::string& condition) {
  if (order.partial.empty() && condition.empty()) return "";
  if (order.partial.empty()) return " WHERE " + condition;
  if (condition.empty()) return " WHERE " + order.partial;
  return " WHERE " + order.partial + " AND " + condition;
}

}  // namespace

size_t ScanParameterCount(const OrderSql& order, ScanStart start) {
  return TermCount(order, start);
}

std::string ScanSql(const OrderSql& order, ScanStart start, bool forward) {
  bool strict = start == ScanStart::kAfter;
  std::string condition = Condition(order, TermCount(order, start), strict, forward);
  return "SELECT " + order.select + " " + order.from + Where(order, condition) +
         OrderBy(order, forward);
}

std::string LookupSql(const OrderSql& order) {
  std::string condition;
  // The id isn't compared; among duplicates the ORDER BY puts the lowest place first and LIMIT 1
  // keeps it.
  for (size_t i = 0; i < order.valueCount; ++i) {
    if (i) condition += " AND ";
    condition += order.terms[i] + " = " + Parameter(i);
  }
  return "SELECT " + order.select + " " + order.from + Where(order, condition) +
         OrderBy(order, true) + " LIMIT 1";
}

}  // namespace host::spandrex
