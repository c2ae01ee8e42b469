// The filter of a dynamic index: an expression over the record's fields that decides which
// records the index holds. The language is the 4GL's expression core:
//   comparisons  =  <>  ~=  <  <=  >  >=      logic  AND  OR  NOT  ~
//   arithmetic   +  -  *  /   and  &  (joins texts)
//   operands     field labels (with or without the file's prefix), numbers, 'texts' ('' is a
//                quote), parentheses
// Texts compare as the 4GL compares them (trailing blanks do not count); a comparison with a
// number compares numbers. A value is true when it is a non-zero number or a non-blank text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/drivers/spandrex/key_columns.h"
#include "host/drivers/spandrex/table_definition.h"

namespace host::spandrex {

class RecordFilter {
 public:
  RecordFilter();
  ~RecordFilter();
  RecordFilter(const RecordFilter&) = delete;
  RecordFilter& operator=(const RecordFilter&) = delete;

  // Compiles the text against the definition's fields. kErrNone; kErrBadExpression (800) for
  // text that is no expression; kErrUnknownName (801) for a name that is no field.
  int32_t Compile(const std::string& text, const TableDefinition& definition);
  bool Matches(const char* record) const;

  struct Node;

 private:
  std::vector<FieldLayout> fields_;
  std::unique_ptr<Node> root_;
};

// The field number (1-based) of a label, compared without case, first as the whole label,
// then without the prefix of the definition's labels; 0 when none.
uint32_t FieldNumberByLabel(const TableDefinition& definition, const std::string& label);

}  // namespace host::spandrex
