// VARNAK and BTRIEVE run the shared table of file-statement cases with everything they
// support.
#include "tests/support/file_statement_cases.h"

namespace {

using host::kit::kCapBlobs;
using host::kit::kCapImport;
using host::kit::kCapKeys;
using host::kit::kCapMemos;
using host::kit::kCapTransactions;
using testsupport::FileStatementCases;

// Runs the shared FileStatementCases suite once for each keyed driver library. Both instantiations
// pass the same five capability bits, so the two drivers are held to the same cases; their
// prefixes, Varnak and Btrieve, keep the test names apart.
INSTANTIATE_TEST_SUITE_P(
    Varnak, FileStatementCases,
    testing::Values(testsupport::DriverUnderTest{
        "V60vnkX", kCapKeys | kCapMemos | kCapBlobs | kCapImport | kCapTransactions, "dat"}));

INSTANTIATE_TEST_SUITE_P(Btrieve, FileStatementCases,
                         testing::Values(testsupport::DriverUnderTest{
                             "V60btrX", kCapKeys | kCapMemos | kCapBlobs | kCapImport |
                                            kCapTransactions, "DAT"}));

}  // namespace
