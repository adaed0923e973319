/*
 * Writes indented XML into a string buffer and passes it to the stream in pieces. A small state
 * machine orders the calls: a start tag stays open for attributes until text, a child or its end
 * closes it, and any call out of turn throws AssertFailure. Each end tag may flush; at top level
 * the whole buffer goes out, and inside an element it goes out only once it is larger than the
 * threshold. Indentation is the indent step times the number of open elements. Close writes what
 * is left and marks the writer complete.
 */
#include "pal/xml_text_writer.h"

#include "pal/exceptions.h"

namespace NARROW_CHAR_PAL {

namespace {

// Throw positions of this module, each with its text; all are the
// established ones.
constexpr const char* kModule = "writer";
constexpr const char* kBadTransition = "Invalid xml state/transition";
constexpr int kLineNoElementName = 62;      // "tag_name is NULL"
constexpr int kLineStartTag = 76;           // kBadTransition
constexpr int kLineEndTag = 110;            // kBadTransition
constexpr int kLineNoAttributeName = 252;   // "attr_nm is NULL"
constexpr int kLineAttribute = 260;         // kBadTransition
constexpr int kLineText = 323;              // kBadTransition
constexpr int kLineCloseStartTag = 483;     // kBadTransition

[[noreturn]] void fail(const char* text, int line) { throw AssertFailure(text, line, kModule); }

enum State { kEmpty = 0, kComplete = 1, kStartTagOpen = 2, kInAttribute = 3, kInContent = 4 };

}  // namespace

Writer::Writer(std::ostream& sink, std::size_t flushThreshold, std::size_t indentStep,
               char indentChar, bool atLineStart)
    : sink_(sink),
      flushThreshold_(flushThreshold),
      indentStep_(indentStep),
      indentChar_(indentChar),
      atLineStart_(atLineStart) {}

Writer::~Writer() { close(); }

// Breaks the line unless already at its start, so a writer built with atLineStart false puts a
// newline before its first tag. With step 2 and one open element, the line starts with two indent
// characters.
void Writer::writeIndent() {
    if (!atLineStart_) buffer_ += '\n';
    buffer_.append(indentStep_ * openElements_.size(), indentChar_);
    atLineStart_ = false;
}

void Writer::startElement(const char* name) {
    if (name == nullptr) fail("tag_name is NULL", kLineNoElementName);
    if (state_ != kEmpty && state_ != kStartTagOpen && state_ != kInContent) fail(kBadTransition, kLineStartTag);
    if (state_ == kStartTagOpen) closeStartTag();
    writeIndent();
    buffer_ += '<';
    buffer_ += name;
    // Pushed after the indent, so a tag is indented by the count of its ancestors.
    openElements_.emplace_back(name);
    state_ = kStartTagOpen;
    // Content counts as inline until a child ends, and this decides whether the end tag needs a
    // line of its own.
    inlineContent_ = true;
}

void Writer::startElement(const std::string& name) { startElement(name.c_str()); }

void Writer::attribute(const char* name, const std::string& value) {
    if (name == nullptr) fail("attr_nm is NULL", kLineNoAttributeName);
    if (state_ != kStartTagOpen) fail(kBadTransition, kLineAttribute);
    buffer_ += ' ';
    buffer_ += name;
    buffer_ += "=\"";
    // While the value is written the state is kInAttribute, so text escapes double quotes and does
    // not close the start tag.
    state_ = kInAttribute;
    text(value);
    state_ = kStartTagOpen;
    buffer_ += '"';
}

void Writer::attribute(const std::string& name, const std::string& value) {
    attribute(name.c_str(), value);
}

void Writer::appendEscaped(const std::string& value) {
    for (char c : value) {
        switch (c) {
            case '<': buffer_ += "&lt;"; break;
            case '>': buffer_ += "&gt;"; break;
            case '&': buffer_ += "&amp;"; break;
            case '"':
                // Quotes are escaped only in attribute values; in content they are written as they
                // are.
                if (state_ == kInAttribute) buffer_ += "&quot;";
                else buffer_ += c;
                break;
            default: buffer_ += c;
        }
    }
}

void Writer::text(const std::string& value) {
    switch (state_) {
        case kStartTagOpen:
            closeStartTag();
            appendEscaped(value);
            break;
        case kInAttribute:
            appendEscaped(value);
            break;
        case kInContent:
            writeIndent();
            appendEscaped(value);
            break;
        default:
            fail(kBadTransition, kLineText);
    }
}

void Writer::endElement() {
    if (state_ != kStartTagOpen && state_ != kInContent) fail(kBadTransition, kLineEndTag);
    std::string name = std::move(openElements_.back());
    openElements_.pop_back();
    if (state_ == kStartTagOpen) {
        buffer_ += "/>";
    } else {
        // After a child element has ended, the end tag goes on its own indented line. After inline
        // text it follows directly, so element("a", "x") gives <a>x</a> on one line.
        if (atLineStart_ || !inlineContent_) writeIndent();
        buffer_ += "</";
        buffer_ += name;
        buffer_ += '>';
    }
    buffer_ += '\n';
    atLineStart_ = true;
    inlineContent_ = false;
    state_ = openElements_.empty() ? kComplete : kInContent;
    flush(false);
}

void Writer::element(const std::string& name, const std::string& value) {
    startElement(name);
    text(value);
    endElement();
}

void Writer::closeStartTag() {
    if (state_ != kStartTagOpen) fail(kBadTransition, kLineCloseStartTag);
    buffer_ += '>';
    state_ = kInContent;
}

void Writer::flush(bool force) {
    // Once the root is complete the limit is 0, so any buffered byte goes out. endElement updates
    // the state before flushing, so closing the root writes everything.
    std::size_t limit = (state_ == kEmpty || state_ == kComplete || force) ? 0 : flushThreshold_;
    if (buffer_.size() > limit) {
        sink_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
}

// The destructor also runs this. A second call finds the buffer empty and writes nothing, and open
// elements are dropped without end tags.
void Writer::close() {
    if (!buffer_.empty()) {
        try {
            sink_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            sink_.flush();
        } catch (...) {
            // A failing sink must not turn a clean-up into a throw.
        }
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
    openElements_.clear();
    openElements_.shrink_to_fit();
    // Nothing can be appended to a released writer.
    state_ = kComplete;
}

}  // namespace NARROW_CHAR_PAL
