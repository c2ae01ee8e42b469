// Vrk$BindV and Vrk$UnbindV over the table of bound names.
#include "host/runtime/expressions/bindings.h"

#include <cctype>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/runtime/value_stack.h"
#include "runtime/binding.h"

namespace host {
namespace {

std::unordered_map<std::string, std::unique_ptr<VarUfo>>& Table() {
  static std::unordered_map<std::string, std::unique_ptr<VarUfo>> table;
  return table;
}

// Starts at 1 because the evaluator's nodes begin with boundAt 0, which must differ to force their
// first look-up.
uint64_t generation = 1;

// Only trailing blanks go, so "cus:name  " becomes "CUS:NAME" while a leading blank stays part of
// the key.
std::string KeyOf(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

const VarUfo* FindBinding(std::string_view name) {
  auto it = Table().find(KeyOf(name));
  return it == Table().end() ? nullptr : it->second.get();
}

uint64_t BindingGeneration() { return generation; }
size_t BindingCount() { return Table().size(); }
void ClearBindings() {
  Table().clear();
  // The wrappers were just destroyed; without a new number, parsed trees would go on using their
  // cached pointers to them.
  ++host::generation;
}

}  // namespace host

extern "C" void Vrk$BindV(VarUfo* wrapper) {
  // The name is popped before the wrapper is checked, so the value stack stays balanced even when
  // nothing is bound.
  std::string key = host::KeyOf(host::PopBytes());
  if (key.empty() || wrapper == nullptr) return;
  host::Table()[key] = std::unique_ptr<VarUfo>(wrapper->Clone());
  ++host::generation;
}

extern "C" void Vrk$UnbindV() {
  host::Table().erase(host::KeyOf(host::PopBytes()));
  ++host::generation;
}
