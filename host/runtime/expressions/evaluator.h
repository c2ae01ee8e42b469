// The run-time's expression evaluator (Vrk$Evaluate): a scanner with one switch on the current
// character and a recursive-descent parser that computes as it parses. Numbers are REALs
// (binary doubles); a numeric result is given as plain decimal text rounded to 15 significant
// digits, which is as much as a REAL carries, so that 12.34 * 3 gives 37.02. The grammar and
// the functions are listed in runtime/binding.h.
//
// Rules of the values: + - * / % ^ and unary minus take numbers (text that is not a number
// counts as 0); & joins texts (numbers as their text); two texts compare as texts with trailing
// blanks ignored, anything else compares as numbers; a condition is true when it is a non-zero
// number, or text that is a non-zero number or, not being a number, not blank. Division or
// remainder by zero and results that are not finite numbers make the expression malformed.
//
// Vrk$Evaluate pushes a numeric result as a number of the stack (PushRoundedReal), which pops
// as the same text and reads as the same number as the text would; EvaluateExpression gives
// the text.
//
// Functions: UPPER(s) LOWER(s) CLIP(s) (trailing blanks removed) LEFT(s[, n]) (leading blanks
// moved to the end, then cut or padded to n) SUB(s, start, length) (1-based; a negative start
// counts from the end) LEN(s) INT(x) (toward zero) ABS(x) ROUND(x[, step]) (to the nearest
// multiple of step, 1 by default, half away from zero) FORMAT(value, picture)
// DEFORMAT(text, picture).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/runtime/value_stack.h"  // NumberToText

namespace host {

// Evaluates the expression over the names bound at this moment. Answers 0 with the result,
// or kErrBadExpression / kErrUnknownName with an empty result.
int32_t EvaluateExpression(std::string_view text, std::string* result);

// Checks the expression over the names bound at this moment without evaluating it: 0, or
// kErrBadExpression when it does not parse (or subscripts what is no array), kErrUnknownName
// when it names something that is not bound. Faults that only the values decide (a division
// by zero, a subscript out of bounds) are left to the evaluation.
int32_t CheckExpression(std::string_view text);

}  // namespace host
