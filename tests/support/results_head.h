#pragma once
// The head of the results documents of the two tools' POST requests (the
// XML declaration and the root element), as the tests expect it, byte for
// byte; what the web server is sent before it is not included.
namespace tarvex_test {

inline constexpr char kTaxfetchResultsHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
    "<bvtx:bv_taxfetch_out xmlns:bvtx=\"http://www.tarvex.example/xmlns/schema/bvtaxfetch_1\"\n"
    "                    majorVersion=\"1\" minorVersion=\"0\"\n"
    "                    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "                    xsi:schemaLocation=\"http://www.tarvex.example/xmlns/schema/bvtaxfetch_1 "
    "bvtaxfetch_1.xsd\">\n";

inline constexpr char kSeqfetchResultsHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
    "<bvsq:bv_seqfetch_out xmlns:bvsq=\"http://www.tarvex.example/xmlns/schema/bvseqfetch_1\"\n"
    "                    majorVersion=\"1\" minorVersion=\"0\"\n"
    "                    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "                    xsi:schemaLocation=\"http://www.tarvex.example/xmlns/schema/bvseqfetch_1 "
    "bvseqfetch_1.xsd\">\n";

}  // namespace tarvex_test
