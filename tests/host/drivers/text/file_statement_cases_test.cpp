// The shared table of file-statement cases, for the ASCII, BASIC and DOS drivers: records in
// file order only, no keys, memos or blobs. In ASCII and DOS files any bytes are records, so
// junk there reads as records; the damage these formats can show is tested beside this table.
#include "tests/support/file_statement_cases.h"

namespace {

using testsupport::DriverUnderTest;
using testsupport::FileStatementCases;

INSTANTIATE_TEST_SUITE_P(TextDrivers, FileStatementCases,
                         testing::Values(DriverUnderTest{"V60ascX", 0, "txt", false},
                                         DriverUnderTest{"V60basX", 0, "csv"},
                                         DriverUnderTest{"V60dosX", 0, "bin", false}));

}  // namespace
