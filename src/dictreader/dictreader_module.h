// Start and stop hooks of the dictionary reader: the keyword NameTable.
#pragma once

namespace dynfile {

void StartDictionaryReaderModule();
void StopDictionaryReaderModule();

}  // namespace dynfile
