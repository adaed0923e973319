/*
 * Builds the XML answer of one of two tools (taxonomy when kind_ is non-zero, sequence when zero)
 * as text, from a sequence of start/end and write calls. Every public call appends to the buffer
 * that text_ points at, and each one holds an Emit guard, so the buffer is written to out_ in one
 * piece when the outermost call returns. The taxonomy kind indents by depth_, which openLine and
 * closeLine move. The sequence kind mostly uses fixed space counts through fixedOrDepth. The
 * open/closed flags for the message lists, results and proteins make repeated start or end calls
 * write nothing.
 */
#include "request/xml_results_writer.h"

#include <algorithm>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/client_paths.h"
#include "common/text_utils.h"
#include "security/bv_security_constants.h"

namespace {
// Builds ` name="value"` with a leading space, so the result can be appended right after a tag
// name. The value goes in as given, without escaping.
std::string attr(std::string_view name, std::string_view value) {
    std::string a = " ";
    a += name;
    a += "=\"";
    a += value;
    a += '"';
    return a;
}
std::string attr(std::string_view name, long long value) { return attr(name, std::to_string(value)); }
}  // namespace

// The prefix picks both the tag prefix and the cached "<prefix:" and "</prefix:" strings. Each tag
// then costs three appends.
xml_results_writer::xml_results_writer(unsigned char kind, std::FILE* out)
    : kind_(kind),
      prefix_(kind ? "bvtx" : "bvsq"),
      openTag_("<" + prefix_ + ":"),
      closeTag_("</" + prefix_ + ":"),
      out_(out) {}

// Delegates with a null stream, so emit() never writes anything. The text is then redirected from
// pending_ to the caller's string, and each call appends there directly.
xml_results_writer::xml_results_writer(unsigned char kind, std::string* sink)
    : xml_results_writer(kind, static_cast<std::FILE*>(nullptr)) {
    text_ = sink;
}

// The same host and kind-specific schema name are used for the xmlns declaration and for
// xsi:schemaLocation in startDocument.
std::string xml_results_writer::namespaceUri() const {
    return std::string("http://") + kTarvexNamespaceHost + "/xmlns/schema/" +
           (kind_ ? "bvtaxfetch_1" : "bvseqfetch_1");
}

// Only the outermost Emit calls this. Clearing pending_ afterwards keeps the next call from
// writing the same text twice.
void xml_results_writer::emit() {
    // A string sink already holds the text.
    if (out_ == nullptr || pending_.empty()) return;
    fwrite_unlocked(pending_.data(), 1, pending_.size(), out_);
    pending_.clear();
}

// Appends blanks in slices of the 40-blank constant, so any count needs no allocation. For
// example, 90 spaces go out as 40, 40 and 10; a count of zero or below writes nothing.
void xml_results_writer::spaces(int count) {
    static constexpr std::string_view kBlanks = "                                        ";
    while (count > 0) {
        const int n = count < static_cast<int>(kBlanks.size()) ? count : static_cast<int>(kBlanks.size());
        raw(kBlanks.substr(0, static_cast<size_t>(n)));
        count -= n;
    }
}

// Two spaces per level; a negative level is treated as zero.
void xml_results_writer::indent(int levels) { spaces(levels > 0 ? 2 * levels : 0); }

void xml_results_writer::lineEnd() { *text_ += '\n'; }

// The attrs string must already begin with a space, as attr() produces.
void xml_results_writer::startTag(std::string_view name, std::string_view attrs) {
    raw(openTag_);
    raw(name);
    if (!attrs.empty()) raw(attrs);
    *text_ += '>';
}

void xml_results_writer::endTag(std::string_view name) {
    raw(closeTag_);
    raw(name);
    *text_ += '>';
}

// With escape false the content goes out unchanged, so callers pass false only for numbers they
// format themselves.
void xml_results_writer::textElement(std::string_view name, std::string_view content, bool escape,
                                     std::string_view attrs) {
    startTag(name, attrs);
    if (escape)
        escapeInto(content);
    else
        raw(content);
    endTag(name);
    lineEnd();
}

// Indents one level deeper than the element opened at depth_. For example, at depth 1 the child
// gets 4 spaces.
void xml_results_writer::child(std::string_view name, std::string_view content, bool escape,
                               std::string_view attrs) {
    indent(depth_ + 1);
    textElement(name, content, escape, attrs);
}

// In the sequence kind a protein's children always get 6 spaces, whatever depth_ is.
void xml_results_writer::proteinChild(std::string_view name, std::string_view content, bool escape) {
    fixedOrDepth(6, depth_ + 1);
    textElement(name, content, escape);
}

void xml_results_writer::fixedOrDepth(int seqSpaces, int depthLevels) {
    if (kind_)
        indent(depthLevels);
    else
        spaces(seqSpaces);
}

// Raises depth_ before indenting, while closeLine indents before lowering it, so the matching open
// and close lines get the same indentation. For example, from depth 0 "results" is opened and
// closed at 2 spaces, and its children sit at 4.
void xml_results_writer::openLine(std::string_view name, std::string_view attrs) {
    ++depth_;
    indent(depth_);
    startTag(name, attrs);
    lineEnd();
}

void xml_results_writer::closeLine(std::string_view name) {
    indent(depth_);
    --depth_;
    endTag(name);
    lineEnd();
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of [p, p + n) whose
// character XML allows, or 0. Overlong forms, surrogates, code points past
// U+10FFFF, U+FFFE/U+FFFF and cut-off sequences are not.
size_t xmlUtf8Length(const unsigned char* p, size_t n) {
    // A lead byte below 0xC2 is ASCII, a continuation byte, or an overlong two-byte lead (0xC0,
    // 0xC1), and returns 0.
    const unsigned char b = p[0];
    size_t length;
    uint32_t code;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07u;
    } else {
        return 0;
    }
    if (n < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits. For example, E2 82 AC gives 0x2 → 0x82 → 0x20AC,
        // which is length 3.
        code = code << 6 | (p[i] & 0x3Fu);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF) || code >= 0xFFFE)) return 0;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
    return length;
}

}  // namespace

namespace {

// Bytes that pass through escaping unchanged: printable ASCII but the five
// that XML escapes, and TAB, LF, CR.
struct PlainBytes {
    bool plain[256] = {};
    // Built at compile time. The table marks 0x20–0x7F plain first, then removes the five escaped
    // characters and adds TAB, LF and CR.
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
        for (const unsigned char c : std::string_view("\"&'<>")) plain[c] = false;
        for (const unsigned char c : std::string_view("\t\n\r")) plain[c] = true;
    }
};
constexpr PlainBytes kPlain;

// Where the run of plain bytes that starts at p[at] ends (at most n). A
// sequence is thousands of plain bytes, so they are tested sixteen at a
// time: a byte below 0x20 or above 0x7F (signed, below 0x20 too) or one of
// the five stops the block test, and TAB, LF and CR go on one by one.
size_t plainRunEnd(const unsigned char* p, size_t at, size_t n) {
    // The outer loop alternates between the 16-byte block test and a scalar stretch of up to 16
    // bytes. This lets a TAB, LF or CR, which stops the block test, be passed one byte at a time
    // before the block test resumes.
    for (;;) {
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'),
                      apos = _mm_set1_epi8('\''), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
        while (n - at >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            // The signed compare also catches every byte from 0x80 up, because such bytes read as
            // negative.
            const __m128i stop = _mm_or_si128(
                _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, amp))),
                _mm_or_si128(_mm_cmpeq_epi8(v, apos), _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
            const int mask = _mm_movemask_epi8(stop);
            if (mask != 0) {
                // The lowest set mask bit is the first stopping byte. For example, 20 plain bytes
                // followed by a LF: the second block stops at offset 4, so at becomes 20.
                at += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                break;
            }
            at += 16;
        }
#endif
        // A stopping byte that is plain (TAB, LF or CR) is passed here, and scanning continues.
        // Any other stopping byte ends the run at its position.
        if (at >= n || !kPlain.plain[p[at]]) return at;
        ++at;
        // Bytes one by one up to the next block.
        for (const size_t end = std::min(n, at + 15); at < end; ++at)
            if (!kPlain.plain[p[at]]) return at;
    }
}

}  // namespace

// The public form needs its own Emit so that the escaped text reaches the stream; escapeInto alone
// only composes.
void xml_results_writer::writeEscaped(std::string_view text) {
    Emit e(*this);
    escapeInto(text);
}

// The document declares UTF-8, and one byte that is not makes a parser
// reject the whole answer. Old databases hold Latin-1 titles, so a byte that
// does not start a valid sequence is taken as Latin-1 and written as the
// UTF-8 form of that character (0xE9 becomes "\xC3\xA9").
void xml_results_writer::escapeInto(std::string_view text) {
    std::string& out = *text_;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Most of a title and all of a sequence go over in one piece.
        const size_t run = plainRunEnd(p, i, n);
        // A run of zero length means p[i] itself needs handling below.
        if (run != i) {
            out.append(text.data() + i, run - i);
            i = run;
            if (i == n) break;
        }
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const size_t length = xmlUtf8Length(p + i, n - i);
            if (length != 0) {
                out.append(text.data() + i, length);
                i += length;
            } else {
                // For a byte of 0x80 or above, c >> 6 is 2 or 3, so the lead byte is always 0xC2
                // or 0xC3. For example, 0xA0 becomes C2 A0.
                out += static_cast<char>(0xC0 | c >> 6);
                out += static_cast<char>(0x80 | (c & 0x3F));
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: break;  // other C0 bytes are not characters an XML document may hold
        }
        ++i;
    }
}

// Only the taxonomy kind resets depth_ here, since only it relies on depth for indentation.
void xml_results_writer::startDocument() {
    Emit e(*this);
    if (kind_) depth_ = 0;
    const std::string uri = namespaceUri();
    const char* root = kind_ ? "bv_taxfetch_out" : "bv_seqfetch_out";
    const char* schema = kind_ ? "bvtaxfetch_1.xsd" : "bvseqfetch_1.xsd";
    raw("<?xml" + attr("version", "1.0") + attr("encoding", "UTF-8") + attr("standalone", "no") + " ?>");
    lineEnd();
    // The root start tag is left open across several lines. Its attributes are aligned with 20
    // spaces, and the tag is closed by the final ">" of the schemaLocation line.
    raw("<" + prefix_ + ":" + root + attr("xmlns:" + prefix_, uri));
    lineEnd();
    spaces(20);
    raw("majorVersion=\"1\" minorVersion=\"0\"");
    lineEnd();
    spaces(20);
    raw("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
    lineEnd();
    spaces(20);
    raw("xsi:schemaLocation=\"" + uri + " " + schema + "\">");
    lineEnd();
}

void xml_results_writer::endDocument() {
    Emit e(*this);
    endTag(kind_ ? "bv_taxfetch_out" : "bv_seqfetch_out");
    lineEnd();
}

// The message list opens lazily on the first message of its kind and stays open until
// endMessageList. With an empty description no error element is written, and any parameters are
// written on their own.
void xml_results_writer::addMessage(bool warning, int code, std::string_view description,
                                    std::string_view paramName, std::string_view paramValue,
                                    std::string_view intParamName, int intValue) {
    Emit e(*this);
    bool& open = warning ? warningsOpen_ : errorsOpen_;
    if (!open) {
        open = true;
        const char* list = warning ? "all_warnings" : "all_errors";
        if (kind_) {
            openLine(list);
        } else {
            spaces(2);
            startTag(list);
            lineEnd();
        }
    }
    if (!description.empty()) startError(code, description);
    if (!paramName.empty()) writeErrParam(paramName, paramValue);
    if (!intParamName.empty()) writeErrParamInt(intParamName, intValue);
    if (!description.empty()) endError();
}

void xml_results_writer::startError(int code, std::string_view description) {
    Emit e(*this);
    if (kind_) {
        openLine("error", attr("code", code));
    } else {
        spaces(4);
        startTag("error", attr("code", code));
        lineEnd();
    }
    fixedOrDepth(6, depth_ + 1);
    textElement("err_description", description);
}

void xml_results_writer::writeErrParam(std::string_view name, std::string_view value) {
    Emit e(*this);
    fixedOrDepth(6, depth_ + 1);
    // Only the value is escaped; the name attribute goes in as given.
    textElement("err_param", forWebClient(std::string(value)), true, attr("name", name));
}

void xml_results_writer::writeErrParamInt(std::string_view name, int value) {
    Emit e(*this);
    // Nesting Emit guards keep this to a single write, performed when the outermost call returns.
    writeErrParam(name, std::to_string(value));
}

void xml_results_writer::endError() {
    Emit e(*this);
    if (kind_) {
        closeLine("error");
    } else {
        spaces(4);
        endTag("error");
        lineEnd();
    }
}

void xml_results_writer::endMessageList(bool warning) {
    Emit e(*this);
    bool& open = warning ? warningsOpen_ : errorsOpen_;
    if (!open) return;
    open = false;
    const char* list = warning ? "all_warnings" : "all_errors";
    if (kind_) {
        closeLine(list);
    } else {
        spaces(2);
        endTag(list);
        lineEnd();
    }
}

// A second start while results are open writes nothing, and endResults likewise ignores a second
// end. In the sequence kind the element gets no indentation.
void xml_results_writer::startResults(int jobId) {
    Emit e(*this);
    if (resultsOpen_) return;
    resultsOpen_ = true;
    if (kind_) {
        openLine("results", attr("jobid", jobId));
    } else {
        startTag("results", attr("jobid", jobId));
        lineEnd();
    }
}

void xml_results_writer::endResults() {
    Emit e(*this);
    if (!resultsOpen_) return;
    resultsOpen_ = false;
    if (kind_) {
        closeLine("results");
    } else {
        endTag("results");
        lineEnd();
    }
}

void xml_results_writer::startDbEntry(bool warnings, std::string_view database, std::string_view accession) {
    Emit e(*this);
    // An empty attrs string leaves the start tag bare.
    openLine("db_entry", warnings ? attr("warnings", "yes") : std::string());
    child("db", database);
    child("accession_str", accession);
}

void xml_results_writer::endDbEntry() {
    Emit e(*this);
    closeLine("db_entry");
}

// Leaves the title element open. The caller adds lines with writeTitleLine and finishes with
// endTitle.
void xml_results_writer::startTitle() {
    Emit e(*this);
    indent(depth_ + 1);
    startTag("title");
}

// A line break goes only between lines, so a one-line title ends on the same line as its start
// tag.
void xml_results_writer::writeTitleLine(bool first, std::string_view text) {
    Emit e(*this);
    if (!first) lineEnd();
    escapeInto(text);
}

void xml_results_writer::endTitle() {
    Emit e(*this);
    endTag("title");
    lineEnd();
}

void xml_results_writer::startAllAccessions() {
    Emit e(*this);
    openLine("all_accessions");
}
void xml_results_writer::endAllAccessions() {
    Emit e(*this);
    closeLine("all_accessions");
}

void xml_results_writer::startAccession(std::string_view accession) {
    Emit e(*this);
    openLine("accession");
    child("accession_str", accession);
}

void xml_results_writer::endAccession() {
    Emit e(*this);
    closeLine("accession");
}

void xml_results_writer::startTaxonomy(std::string_view database, int taxonomyId,
                                       std::string_view scientificName, int translationTableId) {
    Emit e(*this);
    openLine("taxonomy");
    child("db", database);
    child("taxonomy_id", std::to_string(taxonomyId), false);
    child("scientific_name", scientificName);
    child("translation_table_id", std::to_string(translationTableId), false);
}

void xml_results_writer::endTaxonomy() {
    Emit e(*this);
    closeLine("taxonomy");
}
void xml_results_writer::startCommonNames() {
    Emit e(*this);
    openLine("common_names");
}
void xml_results_writer::endCommonNames() {
    Emit e(*this);
    closeLine("common_names");
}
void xml_results_writer::writeSynonym(std::string_view name) {
    Emit e(*this);
    child("synonym", name);
}
void xml_results_writer::startTree() {
    Emit e(*this);
    openLine("tree");
}
void xml_results_writer::endTree() {
    Emit e(*this);
    closeLine("tree");
}

// The level goes in as an attribute, so every node line is indented the same, one level below the
// tree.
void xml_results_writer::writeNode(int level, std::string_view name) {
    Emit e(*this);
    child("node", name, true, attr("level", level));
}

void xml_results_writer::startTaxFromId(bool warnings) {
    Emit e(*this);
    openLine("tax_from_id", warnings ? attr("warnings", "yes") : std::string());
}

void xml_results_writer::endTaxFromId() {
    Emit e(*this);
    closeLine("tax_from_id");
}

void xml_results_writer::startAllProteins(int jobId) {
    Emit e(*this);
    if (proteinsOpen_) return;
    proteinsOpen_ = true;
    fixedOrDepth(2, depth_ + 1);
    startTag("all_proteins", attr("jobid", jobId));
    lineEnd();
}

void xml_results_writer::endAllProteins() {
    Emit e(*this);
    if (!proteinsOpen_) return;
    proteinsOpen_ = false;
    fixedOrDepth(2, depth_ + 1);
    endTag("all_proteins");
    lineEnd();
}

// A frame of -1 means no frame element is written.
void xml_results_writer::startProtein(bool warnings, std::string_view accession, std::string_view database,
                                      int frame) {
    Emit e(*this);
    fixedOrDepth(4, depth_ + 1);
    startTag("protein", warnings ? attr("warnings", "yes") : std::string());
    lineEnd();
    proteinChild("accession", accession);
    proteinChild("db", database);
    if (frame != -1) proteinChild("frame", std::to_string(frame), false);
}

void xml_results_writer::endProtein() {
    Emit e(*this);
    fixedOrDepth(4, depth_ + 1);
    endTag("protein");
    lineEnd();
}

void xml_results_writer::writeProtTitle(std::string_view text) {
    Emit e(*this);
    if (text.empty()) return;
    fixedOrDepth(6, depth_ + 1);
    startTag("prot_title");
    // The output title always begins with an escaped ">". If the text lacks one it is added here;
    // if the text has one, escapeInto escapes it.
    if (text.front() != '>') raw("&gt;");
    escapeInto(text);
    endTag("prot_title");
    lineEnd();
}

void xml_results_writer::writeProtLen(int length) {
    Emit e(*this);
    proteinChild("prot_len", std::to_string(length), false);
}

void xml_results_writer::writeProtPi(double value) {
    Emit e(*this);
    char text[kTwoDecimalsSize];
    // Only the length that formatTwoDecimals returns is used, so the buffer need not be
    // NUL-terminated.
    const size_t length = formatTwoDecimals(value, text);
    proteinChild("prot_pi", std::string_view(text, length), false);
}

void xml_results_writer::writeProtSequence(std::string_view text) {
    Emit e(*this);
    proteinChild("prot_sequence", text);
}

void xml_results_writer::writeProtReference(std::string_view text) {
    Emit e(*this);
    proteinChild("prot_reference", text);
}
