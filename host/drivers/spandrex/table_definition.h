// SPANDREX keeps a table's definition as the kit reads it from a block (file_definition.h):
// the type block's bytes, the record size, the fields, keys and memos.
#pragma once

#include "host/drivers/kit/file_definition.h"

namespace host::spandrex {

using TableDefinition = kit::FileDefinition;
using kit::ComponentsFromText;
using kit::ComponentsToText;
using kit::DefinitionFromBlock;
using kit::FieldExtent;
using kit::FieldLayout;
using kit::KeyDefinition;
using kit::MemoDefinition;
using kit::ReadLayout;
using kit::SameStructure;

}  // namespace host::spandrex
