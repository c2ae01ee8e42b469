// The run-time's bindings and its expression evaluator. A name bound with Vrk$BindV stands for
// the storage of a value wrapper until it is unbound; Vrk$Evaluate computes an expression text
// over the bound names. Names compare without regard to case.
//
// Expressions: numbers (12, 3.5), quoted strings ('It''s'), bound names (OLD:Price, with
// subscripts for arrays: OLD:Grid[2,3]), the operators ^ (power), unary - and +, * / %, + -,
// & (concatenation), = <> ~= < > <= >= (comparisons, 1 or 0), NOT (also ~), AND, OR, in that
// order of precedence, parentheses, and the functions UPPER LOWER CLIP LEFT SUB LEN INT ABS
// ROUND FORMAT DEFORMAT.
//
// Declarations only; implemented by the run-time (the host on this machine).
#pragma once

#include "runtime/value_wrappers.h"

extern "C" {
// Pops the name from the top of the value stack and binds it to what the wrapper stands for
// (its storage, type, size, places, picture and dimensions); a name bound before is rebound.
// The wrapper stays the caller's and may be destroyed right afterwards.
void Vrk$BindV(VarUfo* wrapper);
// Pops the name from the top of the value stack and removes its binding, if it has one.
void Vrk$UnbindV();
// Pops an expression text, evaluates it and pushes the result as a string (numbers as decimal
// text). A malformed expression sets error 800, a name that is not bound error 801; either
// pushes an empty string. A sound one clears the error code.
void Vrk$Evaluate();
// Pops an expression text and checks it over the names bound now, without a result: error 800
// when it is malformed (a function that does not exist or takes other arguments included), 801
// when it names something that is not bound, cleared otherwise. What only the values decide (a
// division by zero, a subscript out of bounds) is not checked: evaluation handles it per value.
void Vrk$CheckExpression();
}
