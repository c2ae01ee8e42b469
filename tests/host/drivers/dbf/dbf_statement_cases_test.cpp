// The four .DBF drivers run the shared table of file-statement cases with what they support.
#include "tests/support/file_statement_cases.h"

namespace {

using host::kit::kCapBlobs;
using host::kit::kCapImport;
using host::kit::kCapKeys;
using host::kit::kCapMemos;
using testsupport::DriverUnderTest;
using testsupport::FileStatementCases;

INSTANTIATE_TEST_SUITE_P(
    Dbf, FileStatementCases,
    testing::Values(DriverUnderTest{"V60db3X", kCapKeys | kCapMemos | kCapImport, "dbf"},
                    DriverUnderTest{"V60db4X", kCapKeys | kCapMemos | kCapBlobs | kCapImport, "dbf"},
                    DriverUnderTest{"V60clpX", kCapKeys | kCapMemos | kCapImport, "DBF"},
                    DriverUnderTest{"V60foxX", kCapKeys | kCapMemos | kCapBlobs | kCapImport,
                                    "dbf"}));

}  // namespace
