// The dictionary reader's module hooks: they create and destroy its process-wide objects.
#include "dictreader/dictreader_module.h"

#include "dictreader/name_table.h"

namespace dynfile {

// The reader's process-wide object is the keyword NameTable.
void StartDictionaryReaderModule() { StartNameTable(); }

void StopDictionaryReaderModule() { StopNameTable(); }

}  // namespace dynfile
