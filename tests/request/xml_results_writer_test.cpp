/*
 * Tests xml_results_writer by driving it through capture, which hands it a memory stream, runs the
 * given calls, destroys it and returns every byte written. Kind 1 writes bvtx elements indented
 * two spaces per nesting level, and kind 0 writes bvsq elements at fixed indentation. Error and
 * warning list elements appear only when a message was added, and endMessageList closes them. Text
 * passes through writeEscaped, which escapes the five XML specials, drops other control bytes,
 * keeps valid UTF-8 and re-encodes other bytes as Latin-1.
 */
#include "request/xml_results_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/results_head.h"

namespace {

// Runs the calls against a writer on a memory stream and returns the bytes written.
std::string capture(unsigned char kind, const std::function<void(xml_results_writer&)>& calls) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    {
        // The writer is destroyed inside this block, before fclose, so anything it writes on
        // destruction is captured too.
        xml_results_writer w(kind, f);
        calls(w);
    }
    // fclose gives buf and len their final values; buf belongs to the caller and is freed after
    // copying.
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

using tarvex_test::kSeqfetchResultsHead;
using tarvex_test::kTaxfetchResultsHead;

}  // namespace

// depth() after endDbEntry is 1, the level of the results element, matching the two-space
// indentation of its children.
TEST(XmlResultsWriter, TaxonomyDocumentNestsByDepth) {
    int depthAfterEntry = -1;
    std::string out = capture(1, [&](xml_results_writer& w) {
        w.startDocument();
        // The arguments are warning flag, code, description, a text parameter name and value, and
        // a numeric parameter name and value; an empty name leaves its parameter out.
        w.addMessage(false, 461, "Accession <x> not found", "accession", "P1&2", "", 0);
        w.endMessageList(false);
        w.startResults(-14);
        w.startDbEntry(true, "SwissProt", "P12345");
        w.startTitle();
        // Successive title lines share one title element, joined by a newline with no indentation
        // on the second line.
        w.writeTitleLine(true, "first \"title\"");
        w.writeTitleLine(false, "second's");
        w.endTitle();
        w.startAllAccessions();
        w.startAccession("Q1");
        w.startTaxonomy("SwissProt", 9606, "Homo sapiens", 1);
        w.startCommonNames();
        w.writeSynonym("human");
        w.endCommonNames();
        w.startTree();
        w.writeNode(1, "Homo");
        w.endTree();
        w.endTaxonomy();
        w.endAccession();
        w.endAllAccessions();
        w.endDbEntry();
        depthAfterEntry = w.depth();
        // With false, tax_from_id gets no attribute, as db_entry with true gets warnings="yes".
        w.startTaxFromId(false);
        w.endTaxFromId();
        w.endResults();
        // A message with code 0 writes nothing, so the warning list holds only code 400.
        w.addMessage(true, 0, "", "", "", "", 0);
        w.addMessage(true, 400, "Some warning", "", "", "taxid", 7);
        w.endMessageList(true);
        w.endDocument();
    });
    EXPECT_EQ(depthAfterEntry, 1);
    std::string expected = std::string(kTaxfetchResultsHead) +
        "  <bvtx:all_errors>\n"
        "    <bvtx:error code=\"461\">\n"
        "      <bvtx:err_description>Accession &lt;x&gt; not found</bvtx:err_description>\n"
        "      <bvtx:err_param name=\"accession\">P1&amp;2</bvtx:err_param>\n"
        "    </bvtx:error>\n"
        "  </bvtx:all_errors>\n"
        "  <bvtx:results jobid=\"-14\">\n"
        "    <bvtx:db_entry warnings=\"yes\">\n"
        "      <bvtx:db>SwissProt</bvtx:db>\n"
        "      <bvtx:accession_str>P12345</bvtx:accession_str>\n"
        "      <bvtx:title>first &quot;title&quot;\n"
        "second&apos;s</bvtx:title>\n"
        "      <bvtx:all_accessions>\n"
        "        <bvtx:accession>\n"
        "          <bvtx:accession_str>Q1</bvtx:accession_str>\n"
        "          <bvtx:taxonomy>\n"
        "            <bvtx:db>SwissProt</bvtx:db>\n"
        "            <bvtx:taxonomy_id>9606</bvtx:taxonomy_id>\n"
        "            <bvtx:scientific_name>Homo sapiens</bvtx:scientific_name>\n"
        "            <bvtx:translation_table_id>1</bvtx:translation_table_id>\n"
        "            <bvtx:common_names>\n"
        "              <bvtx:synonym>human</bvtx:synonym>\n"
        "            </bvtx:common_names>\n"
        "            <bvtx:tree>\n"
        "              <bvtx:node level=\"1\">Homo</bvtx:node>\n"
        "            </bvtx:tree>\n"
        "          </bvtx:taxonomy>\n"
        "        </bvtx:accession>\n"
        "      </bvtx:all_accessions>\n"
        "    </bvtx:db_entry>\n"
        "    <bvtx:tax_from_id>\n"
        "    </bvtx:tax_from_id>\n"
        "  </bvtx:results>\n"
        "  <bvtx:all_warnings>\n"
        "    <bvtx:error code=\"400\">\n"
        "      <bvtx:err_description>Some warning</bvtx:err_description>\n"
        "      <bvtx:err_param name=\"taxid\">7</bvtx:err_param>\n"
        "    </bvtx:error>\n"
        "  </bvtx:all_warnings>\n"
        "</bvtx:bv_taxfetch_out>\n";
    EXPECT_EQ(out, expected);
}

TEST(XmlResultsWriter, SequenceDocumentUsesFixedIndentation) {
    std::string out = capture(0, [](xml_results_writer& w) {
        w.startDocument();
        w.addMessage(false, 461, "Not found", "accession", "X9", "frame", 2);
        w.endMessageList(false);
        w.startAllProteins(17);
        // A second open while all_proteins is open writes nothing, so jobid 17 stays; the extra
        // end below also writes nothing.
        w.startAllProteins(18);
        w.startProtein(true, "P1", "db<1>", 3);
        // writeProtTitle adds a leading > when the title lacks one and writes nothing for an empty
        // title.
        w.writeProtTitle("P1 a 'protein'");
        w.writeProtTitle(">P1 already marked");
        w.writeProtTitle("");
        w.writeProtLen(120);
        // 6.045 prints as 6.04: two decimals, and the double nearest 6.045 lies just below it.
        w.writeProtPi(6.045);
        w.writeProtSequence("MK&");
        w.writeProtReference("ref");
        w.endProtein();
        // Frame -1 and a false flag leave out both the frame element and the warnings attribute.
        w.startProtein(false, "P2", "db", -1);
        w.endProtein();
        w.endAllProteins();
        w.endAllProteins();
        w.endMessageList(true);
        w.endDocument();
    });
    std::string expected = std::string(kSeqfetchResultsHead) +
        "  <bvsq:all_errors>\n"
        "    <bvsq:error code=\"461\">\n"
        "      <bvsq:err_description>Not found</bvsq:err_description>\n"
        "      <bvsq:err_param name=\"accession\">X9</bvsq:err_param>\n"
        "      <bvsq:err_param name=\"frame\">2</bvsq:err_param>\n"
        "    </bvsq:error>\n"
        "  </bvsq:all_errors>\n"
        "  <bvsq:all_proteins jobid=\"17\">\n"
        "    <bvsq:protein warnings=\"yes\">\n"
        "      <bvsq:accession>P1</bvsq:accession>\n"
        "      <bvsq:db>db&lt;1&gt;</bvsq:db>\n"
        "      <bvsq:frame>3</bvsq:frame>\n"
        "      <bvsq:prot_title>&gt;P1 a &apos;protein&apos;</bvsq:prot_title>\n"
        "      <bvsq:prot_title>&gt;P1 already marked</bvsq:prot_title>\n"
        "      <bvsq:prot_len>120</bvsq:prot_len>\n"
        "      <bvsq:prot_pi>6.04</bvsq:prot_pi>\n"
        "      <bvsq:prot_sequence>MK&amp;</bvsq:prot_sequence>\n"
        "      <bvsq:prot_reference>ref</bvsq:prot_reference>\n"
        "    </bvsq:protein>\n"
        "    <bvsq:protein>\n"
        "      <bvsq:accession>P2</bvsq:accession>\n"
        "      <bvsq:db>db</bvsq:db>\n"
        "    </bvsq:protein>\n"
        "  </bvsq:all_proteins>\n"
        "</bvsq:bv_seqfetch_out>\n";
    EXPECT_EQ(out, expected);
}

TEST(XmlResultsWriter, ResultsOpenAndCloseAtMostOnce) {
    // endResults with nothing open writes nothing; a second start is ignored, so jobid 5 stays.
    EXPECT_EQ(capture(1, [](xml_results_writer& w) { w.endResults(); }), "");
    EXPECT_EQ(capture(1, [](xml_results_writer& w) {
                  w.startResults(5);
                  w.startResults(6);
                  w.endResults();
                  w.endResults();
              }),
              "  <bvtx:results jobid=\"5\">\n  </bvtx:results>\n");
    // The sequence kind writes the results element without indentation.
    EXPECT_EQ(capture(0, [](xml_results_writer& w) {
                  w.startResults(-13);
                  w.endResults();
              }),
              "<bvsq:results jobid=\"-13\">\n</bvsq:results>\n");
}

// Specials become entities, and C0 bytes other than tab, CR and LF are dropped. UTF-8 sequences
// for XML characters pass through, and any other byte is taken as Latin-1 and written as two
// bytes, e.g. 0xE9 becomes C3 A9. After such a byte decoding restarts at the next byte, so a valid
// sequence that follows still passes.
TEST(XmlResultsWriter, EscapingPassesUtf8AndReadsOtherBytesAsLatin1) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"escapes", "a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
        {"C0 bytes dropped", std::string("x\0y\x01z\x1f", 6), "xyz"},
        {"TAB CR LF kept", "tab\tcr\rlf\n", "tab\tcr\rlf\n"},
        {"DEL kept", "a\x7f", "a\x7f"},
        {"2-byte", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"3-byte", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"4-byte", "\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
        {"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"Latin-1 e acute", "caf\xe9", "caf\xc3\xa9"},
        {"Latin-1 y diaeresis", "P\xffX", "P\xc3\xbfX"},
        {"C1 byte", "\x85", "\xc2\x85"},
        {"overlong 2-byte slash", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"overlong 3-byte", "\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},
        {"overlong 4-byte", "\xf0\x80\x80\xaf", "\xc3\xb0\xc2\x80\xc2\x80\xc2\xaf"},
        {"truncated at end", "ab\xe2\x82", "ab\xc3\xa2\xc2\x82"},
        {"truncated before ASCII", "\xc3<", "\xc3\x83&lt;"},
        {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"U+FFFE not an XML character", "\xef\xbf\xbe", "\xc3\xaf\xc2\xbf\xc2\xbe"},
        {"lone continuation bytes", "\x80\xbf", "\xc2\x80\xc2\xbf"},
        {"valid after invalid", "\xe9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
    };
    // Each case gets a fresh writer, so no state carries from one case into the next.
    for (const auto& c : cases) {
        EXPECT_EQ(capture(0, [&](xml_results_writer& w) { w.writeEscaped(c.in); }), c.out) << c.what;
    }
}

// Long plain runs (sequences, titles) are passed over many bytes at a
// time: a byte that needs care is seen at every place of such a run, also
// two in a row and one at the very end.
TEST(XmlResultsWriter, EscapingFindsEveryByteInALongPlainRun) {
    struct Piece {
        std::string in, out;
    } pieces[] = {{"<", "&lt;"},   {">", "&gt;"},   {"&", "&amp;"},          {"\"", "&quot;"},
                  {"'", "&apos;"}, {"\t", "\t"},   {"\r\n", "\r\n"},      {std::string("\0", 1), ""},
                  {"\x1f", ""},    {"\x7f", "\x7f"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xe9", "\xc3\xa9"},
                  {"<&", "&lt;&amp;"}};
    // plain holds no byte that needs escaping, so any change in output comes from the inserted
    // piece.
    const std::string plain = "MKVLAAGIVGLLLAHHHRKDECQWERTYPSNFGMKVLAAGIVGLLL";
    for (const Piece& piece : pieces) {
        // at runs up to plain.size() inclusive, so the last position puts the piece after the
        // final byte.
        for (size_t at = 0; at <= plain.size(); ++at) {
            const std::string in = plain.substr(0, at) + piece.in + plain.substr(at);
            const std::string expected = plain.substr(0, at) + piece.out + plain.substr(at);
            // ASSERT stops at the first failing offset instead of reporting every later one.
            ASSERT_EQ(capture(0, [&](xml_results_writer& w) { w.writeEscaped(in); }), expected)
                << "at " << at << ": " << piece.out;
        }
    }
}
