// The SQL of reading a table in an order: file order (by record id) or a key's order (its
// columns, then the record id for a key with DUP). A scan starts from a place in that order:
// the start, just after or at a record (its key values and id), or at a key value (SET from
// the key's value); reading backward mirrors each of them.
//
// Conditions on a key whose components all sort the same way are row-value comparisons that
// SQLite answers from the key's index directly; with mixed directions the first column bounds
// the range and the full comparison filters it.
#pragma once

#include <string>
#include <vector>

#include "host/drivers/kit/anchor.h"

namespace host::spandrex {

struct OrderSql {
  std::string select;              // the select list, "T"."id" and "T"."rec" first
  std::string from;                // FROM ... (with the join of a dynamic index)
  std::vector<std::string> terms;  // ordering expressions, the id last when ordered by id
  std::vector<bool> descending;
  size_t valueCount = 0;  // terms that are key columns (the rest is the id)
  std::string partial;    // a condition every row of the order meets ("" for none)
};

// Where a scan starts (kFirst, kAfter, kAtOrAfter, kAtValue: anchor.h).
using ScanStart = kit::ReadStart;

// The statement text; its parameters are ?1 .. ?n: the values, then the id where it counts.
std::string ScanSql(const OrderSql& order, ScanStart start, bool forward);
// The statement that finds the first row with the key values (?1 .. ?valueCount).
std::string LookupSql(const OrderSql& order);
// How many parameters a scan start takes.
size_t ScanParameterCount(const OrderSql& order, ScanStart start);

}  // namespace host::spandrex
