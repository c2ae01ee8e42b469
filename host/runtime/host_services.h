// The host's own services that start before the library's modules and stop after them
// (the value stack, library loading, bindings). Each service is one row of the
// table in host_services.cpp.
#pragma once

namespace host {

void StartHostServices();
void StopHostServices();

}  // namespace host
